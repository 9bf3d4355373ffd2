# Value layer: Parameters and Mappings sections, intrinsic evaluators, value
# paths, scenarios and fingerprints.
stackvet_library(stackvet_tm_value_layer
  SOURCES
    src/number_forms.cc
    src/serialization.cc
    src/parameters.cc
    src/mappings.cc
    src/cidr.cc
    src/evaluators.cc
    src/transform_expansion_sub.cc
    src/value_path.cc
    src/scenarios.cc
    src/fingerprint.cc
  DEPS stackvet_tm_ir stackvet_tm_core stackvet_tm_values stackvet_tm_pattern stackvet_support
       absl::flat_hash_map fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_value_layer)

stackvet_test(tm_value_layer_tests
  SOURCES
    tests/value_parameters_test.cc
    tests/value_mappings_test.cc
    tests/value_evaluators_test.cc
    tests/value_path_test.cc
    tests/value_scenarios_test.cc
    tests/value_fingerprint_test.cc
  DEPS stackvet_tm_value_layer stackvet_tm_reader)

# Kept apart so that the reader's own state does not hold up the tests above.
stackvet_test(tm_value_layer_read_tests
  SOURCES tests/value_read_template_test.cc
  DEPS stackvet_tm_value_layer stackvet_tm_parse)
