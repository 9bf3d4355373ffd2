# Pattern translation and the process-wide compiled-pattern cache.
stackvet_library(stackvet_tm_pattern
  SOURCES src/pattern.cc
  DEPS stackvet_support stackvet_re2 stackvet_pcre2 absl::flat_hash_map)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_pattern)

stackvet_test(tm_pattern_tests
  SOURCES tests/pattern_test.cc
  DEPS stackvet_tm_pattern)
