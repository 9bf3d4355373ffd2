# YAML template reader: libyaml events -> YAML tree -> arena.
stackvet_library(stackvet_tm_yaml
  SOURCES
    src/parser/yaml_scalar.cc
    src/parser/yaml_node.cc
    src/parser/yaml_tree_builder.cc
    src/parser/yaml_events.cc
    src/parser/yaml_marks.cc
    src/parser/yaml_source.cc
    src/parser/yaml_reader.cc
  DEPS stackvet_tm_reader stackvet_tm_ir stackvet_support stackvet_yaml absl::flat_hash_map absl::flat_hash_set absl::strings fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_yaml)

stackvet_test(tm_yaml_tests
  SOURCES
    tests/yaml_scalar_test.cc
    tests/yaml_tree_test.cc
    tests/yaml_reader_test.cc
  DEPS stackvet_tm_yaml stackvet_tm_parse)

# Fn::ForEach expansion and the post-read intrinsic checks.
stackvet_library(stackvet_tm_expansion
  SOURCES
    src/transform_expansion.cc
    src/ir_branch_objects.cc
  DEPS stackvet_tm_ir stackvet_support absl::flat_hash_set fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_expansion)

stackvet_test(tm_expansion_tests
  SOURCES
    tests/foreach_expansion_test.cc
    tests/post_read_checks_test.cc
  DEPS stackvet_tm_expansion stackvet_tm_yaml)
