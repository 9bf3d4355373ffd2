# The template checks' model view answered by a built semantic model.
stackvet_library(stackvet_tm_check_view
  SOURCES src/model_check_view.cc
  DEPS stackvet_tm_checks2 stackvet_tm_model stackvet_tm_model_queries)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_check_view)

stackvet_test(tm_check_view_tests
  SOURCES tests/checks_model_test.cc
  DEPS stackvet_tm_check_view)
