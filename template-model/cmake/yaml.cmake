# YAML template reader: libyaml events -> YAML tree -> arena.
stackvet_library(stackvet_tm_yaml
  SOURCES
    src/parser/yaml_scalar.cc
    src/parser/yaml_node.cc
    src/parser/yaml_tree_builder.cc
    src/parser/yaml_events.cc
  DEPS stackvet_tm_ir stackvet_support stackvet_yaml absl::btree absl::flat_hash_map absl::flat_hash_set fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_yaml)

stackvet_test(tm_yaml_tests
  SOURCES
    tests/yaml_scalar_test.cc
    tests/yaml_tree_test.cc
  DEPS stackvet_tm_yaml)
