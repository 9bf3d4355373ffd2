# The resolver: node and intrinsic resolution, Ref targets, Fn::Sub,
# Fn::FindInMap, pseudo-parameter values, resolved values as JSON and the
# reference graph.
stackvet_library(stackvet_tm_resolver
  SOURCES
    src/pseudo_parameters.cc
    src/resolver/resolve_node.cc
    src/resolver/intrinsics.cc
    src/resolver/sub.cc
    src/resolver/ref.cc
    src/resolver/find_in_map.cc
    src/serialization_json.cc
    src/graph.cc
  DEPS stackvet_tm_value_layer stackvet_tm_conditions stackvet_tm_ir stackvet_tm_core stackvet_support
       absl::flat_hash_map absl::flat_hash_set absl::strings fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_resolver)

stackvet_test(tm_resolver_tests
  SOURCES
    tests/resolver_values_test.cc
    tests/resolver_observations_test.cc
    tests/resolver_json_test.cc
    tests/graph_test.cc
  DEPS stackvet_tm_resolver stackvet_tm_parse)
