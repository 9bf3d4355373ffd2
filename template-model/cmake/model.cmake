# The semantic model: the build of one template (reading, expansion,
# sections, resolution, reference graph, template-level checks) and its
# lookups. Queries over the built model live in further model_*.cc files.
stackvet_library(stackvet_tm_model
  SOURCES
    src/model.cc
    src/model_build.cc
    src/model_resolution.cc
    src/model_placement.cc
    src/model_dynamic_refs.cc
    src/model_template_checks.cc
    src/model_rules.cc
    src/model_sam.cc
  DEPS stackvet_tm_resolver stackvet_tm_parse stackvet_tm_expansion stackvet_tm_checks stackvet_tm_checks2
       stackvet_tm_conditions stackvet_tm_value_layer stackvet_tm_values stackvet_tm_ir stackvet_tm_core
       stackvet_support absl::flat_hash_map absl::flat_hash_set absl::strings fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_model)

stackvet_test(tm_model_tests
  SOURCES
    tests/model_build_test.cc
    tests/model_checks_test.cc
  DEPS stackvet_tm_model)
