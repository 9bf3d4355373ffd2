# JSON value type and writer.
stackvet_library(stackvet_tm_core
  SOURCES
    src/json_data.cc
    src/json_writer.cc
  DEPS stackvet_support absl::flat_hash_map absl::strings fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_core)

stackvet_test(tm_core_tests
  SOURCES tests/json_data_test.cc
  DEPS stackvet_tm_core)
