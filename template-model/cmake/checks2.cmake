# Model-level template checks (serverless resources and Globals, availability
# zones, region enumerations, subnet CIDRs, route tables, DynamoDB key
# schemas, IAM policy documents). Checks that need a built model ask it
# through checks::ModelView.
stackvet_library(stackvet_tm_checks2
  SOURCES
    src/sam.cc
    src/model_view.cc
    src/hardcoded_az.cc
  DEPS stackvet_tm_ir stackvet_tm_core stackvet_tm_conditions stackvet_tm_value_layer stackvet_re2 fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_checks2)

stackvet_test(tm_checks2_tests
  SOURCES
    tests/checks_sam_test.cc
    tests/checks_hardcoded_az_test.cc
  DEPS stackvet_tm_checks2)
