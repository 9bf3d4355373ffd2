# Value rendering, coercions and region names.
stackvet_library(stackvet_tm_values
  SOURCES
    src/format.cc
    src/coerce.cc
    src/aws.cc
  DEPS stackvet_tm_core stackvet_support)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_values)

stackvet_test(tm_values_tests
  SOURCES
    tests/format_test.cc
    tests/coerce_test.cc
  DEPS stackvet_tm_values)
