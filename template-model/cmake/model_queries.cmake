# Queries over a built semantic model and the diagnostic model (the rule
# input document). The records, their JSON form and the scenario budget do
# not need the model and build on their own.
stackvet_library(stackvet_tm_diagnostic_model
  SOURCES
    src/diagnostic_model.cc
    src/scenario_budget.cc
  DEPS stackvet_tm_value_layer stackvet_tm_conditions stackvet_tm_core stackvet_support)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_diagnostic_model)

stackvet_test(tm_model_records_tests
  SOURCES
    tests/model_queries_records_test.cc
    tests/model_queries_budget_test.cc
  DEPS stackvet_tm_diagnostic_model stackvet_tm_value_layer)

if(TARGET stackvet_tm_model)
  stackvet_library(stackvet_tm_model_queries
    SOURCES
      src/model_queries.cc
      src/model_scenarios.cc
      src/model_diagnostic.cc
    DEPS stackvet_tm_model stackvet_tm_diagnostic_model stackvet_tm_resolver stackvet_tm_checks2
         stackvet_tm_value_layer stackvet_tm_conditions absl::strings)
  target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_model_queries)
endif()

if(TARGET stackvet_tm_model_queries)
  stackvet_test(tm_model_queries_tests
    SOURCES
      tests/model_queries_property_test.cc
      tests/model_queries_scenarios_test.cc
      tests/model_queries_diagnostic_test.cc
    DEPS stackvet_tm_model_queries)
endif()
