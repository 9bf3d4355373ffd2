# Condition analysis: condition model, satisfiability, build-time checks, and
# the source-order sort of resource lists.
stackvet_library(stackvet_tm_conditions
  SOURCES
    src/conditions/budget.cc
    src/conditions/expr.cc
    src/conditions/model.cc
    src/conditions/satisfiability.cc
    src/conditions/analyses.cc
    src/conditions/reader.cc
  DEPS stackvet_tm_core stackvet_tm_ir stackvet_support absl::flat_hash_map absl::flat_hash_set absl::strings fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_conditions)

stackvet_test(tm_conditions_tests
  SOURCES
    tests/conditions_expr_test.cc
    tests/conditions_satisfiability_test.cc
    tests/conditions_analyses_test.cc
    tests/conditions_random_test.cc
  DEPS stackvet_tm_conditions)
