# JSON reading (the library's one JSON reader) and the template reader's
# builders, sections and authored view.
stackvet_library(stackvet_tm_reader
  SOURCES
    src/json_reader.cc
    src/parser/builder.cc
    src/parser/json.cc
  DEPS stackvet_tm_ir stackvet_tm_core stackvet_support absl::flat_hash_map fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_reader)

stackvet_test(tm_reader_tests
  SOURCES
    tests/json_reader_test.cc
    tests/reader_template_test.cc
    tests/reader_intrinsics_test.cc
    tests/reader_rules_test.cc
    tests/reader_authored_test.cc
    tests/reader_cursor_agreement_test.cc
  DEPS stackvet_tm_reader stackvet_tm_parse)
