# Template checks that return plain data to their callers.
stackvet_library(stackvet_tm_checks
  SOURCES src/schedule.cc src/dynamic_ref.cc src/iam_policy_arn.cc src/fargate.cc
  DEPS stackvet_tm_core stackvet_tm_values fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_checks)

stackvet_test(tm_checks_tests
  SOURCES tests/schedule_test.cc tests/dynamic_ref_test.cc tests/iam_policy_arn_test.cc tests/fargate_test.cc
  DEPS stackvet_tm_checks)
