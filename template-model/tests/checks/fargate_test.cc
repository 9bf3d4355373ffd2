#include <gtest/gtest.h>

#include "template-model/src/checks/fargate.h"

namespace stackvet::template_model {
namespace {

TEST(Fargate, CpuIsOffered) {
  struct Case {
    JsonData cpu;
    std::optional<bool> offered;
  } cases[] = {
      {256, true},          {"256", true},        {"0256", false},      {256.0, std::nullopt},
      {"256 ", false},      {"0.25 vCPU", true},  {"2 vCPU", true},     {"3 vCPU", false},
      {true, std::nullopt}, {"1vcpu", true},      {"1.0 VCPU", true},   {".25 vCPU", true},
      {"+2 vCpu", true},    {"1024 vCPU", false}, {"vCPU", false},      {100, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fargate::cpu_is_offered(c.cpu), c.offered);
}

TEST(Fargate, TaskSizeIsOffered) {
  struct Case {
    JsonData cpu, memory;
    std::optional<bool> offered;
  } cases[] = {
      {256, 512, true},        {256, 4096, false},      {512, 2048, true},
      {512, 1536, false},      {4096, 30720, true},     {4096, 31744, false},
      {8192, 20480, true},     {8192, 18432, false},    {16384, 40960, true},
      {32768, 61440, true},    {32768, 65536, false},   {"1 vCPU", "2 GB", true},
      {"0.25 vCPU", "0.5 GB", true}, {1024, 2048.0, std::nullopt}, {"1024 vCPU", 2048, false},
      {1024, "1.5 GB", false}, {1024, "512 MiB", false}, {1024, "2gb", true},
      {4096, "30 GB", true},   {1024, " 2048", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fargate::task_size_is_offered(c.cpu, c.memory), c.offered);
}

TEST(Fargate, ParseDecimal) {
  struct Case {
    const char* text;
    std::optional<std::string> out;
  } cases[] = {
      {".25", "0.25"}, {"0.50", "0.5"},        {"02", "2"},   {"2.0", "2"},  {"+1", "1"},
      {"1.2.3", {}},   {"1e3", {}},            {"007.500", "7.5"}, {"0", "0"}, {"", {}},
      {".", {}},       {"+", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fargate::parse_decimal(c.text), c.out) << c.text;
}

TEST(IdentifierConflict, Messages) {
  EXPECT_EQ(checks::primary_identifier_conflict_message("AWS::S3::BucketPolicy", {"Bucket"}, {"b1"}, {"P2", "P1"}),
            "Only one AWS::S3::BucketPolicy resource can target a given bucket; resources {'P1', 'P2'} all target "
            "bucket 'b1'");
  EXPECT_EQ(checks::primary_identifier_conflict_message("AWS::S3::Bucket", {"BucketName"}, {"logs"}, {"B", "A"}),
            "Primary identifiers {'BucketName': 'logs'} should have unique values across the resources {'A', 'B'}");
  EXPECT_EQ(checks::primary_identifier_conflict_message("AWS::X::Y", {"A", "B"}, {"v"}, {"R"}),
            "Primary identifiers {'A': 'v'} should have unique values across the resources {'R'}");
}

}  // namespace
}  // namespace stackvet::template_model
