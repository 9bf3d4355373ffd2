# Intermediate form (node arena, intrinsic calls, Rules-section reading),
# model diagnostics, the authored template view, section names and the
# exported JsonValue.
stackvet_library(stackvet_tm_ir
  SOURCES
    src/ir.cc
    src/slab_allocator.cc
    src/diagnostic.cc
    src/json_value.cc
    src/authored_template.cc
    src/template_section.cc
  DEPS stackvet_tm_core stackvet_support absl::flat_hash_map fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_ir)

stackvet_test(tm_ir_tests
  SOURCES
    tests/ir_arena_test.cc
    tests/ir_diagnostic_test.cc
    tests/slab_allocator_test.cc
  DEPS stackvet_tm_ir)
