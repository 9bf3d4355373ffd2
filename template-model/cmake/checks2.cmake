# Model-level template checks (serverless resources and Globals, availability
# zones, region enumerations, subnet CIDRs, route tables, DynamoDB key
# schemas, IAM policy documents). Checks that need a built model ask it
# through checks::ModelView.
stackvet_library(stackvet_tm_checks2
  SOURCES
    src/sam.cc
    src/model_view.cc
    src/hardcoded_az.cc
    src/vpc_cidr.cc
    src/region_enum.cc
    src/dynamodb.cc
    src/route_table.cc
    src/iam_policy.cc
  DEPS stackvet_tm_checks stackvet_tm_ir stackvet_tm_core stackvet_tm_conditions stackvet_tm_value_layer stackvet_tm_values stackvet_tm_resolver stackvet_re2 absl::flat_hash_set fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_checks2)

stackvet_test(tm_checks2_tests
  SOURCES
    tests/checks_sam_test.cc
    tests/checks_hardcoded_az_test.cc
    tests/checks_vpc_cidr_test.cc
    tests/checks_dynamodb_test.cc
    tests/checks_route_table_test.cc
    tests/checks_iam_policy_test.cc
  DEPS stackvet_tm_checks2)

# The embedded region enum documents, kept apart so that the checks above do
# not pull in the embedded data.
stackvet_library(stackvet_tm_region_documents
  SOURCES src/region_enum_documents.cc
  DEPS stackvet_tm_checks2 stackvet_tm_reader stackvet_data_source)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_region_documents)

stackvet_test(tm_region_enum_tests
  SOURCES tests/checks_region_enum_test.cc
  DEPS stackvet_tm_region_documents)
