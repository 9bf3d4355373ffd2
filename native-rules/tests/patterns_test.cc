#include "native-rules/src/patterns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace stackvet::native_rules {
namespace {

struct Case {
  const LazyPattern* pattern;
  std::string text;
  bool matches;
};

std::string quoted(std::size_t chars, std::string_view ch = "a") {
  std::string s = "\"";
  for (std::size_t i = 0; i < chars; ++i) s += ch;
  return s + "\"";
}

TEST(NativeRulePatterns, MatchAndRefuse) {
  const std::string hex8 = "0123abcd", hex17 = "0123456789abcdef0";
  const Case cases[] = {
      {&NUM_RE, "-0.5", true}, {&NUM_RE, "42", true}, {&NUM_RE, "1.", false}, {&NUM_RE, ".5", false},
      {&NUM_RE, "+1", false}, {&NUM_RE, "1e5", false}, {&NUM_RE, " 1", false},
      {&ALPHANUM_RE, "", false}, {&ALPHANUM_RE, "my-name", false}, {&ALPHANUM_RE, "Bucket1", true},
      {&MAPPING_TOP_KEY_RE, "us-east-1", true}, {&MAPPING_TOP_KEY_RE, "1.0", true},
      {&MAPPING_TOP_KEY_RE, "a_b", false}, {&MAPPING_TOP_KEY_RE, "a b", false},
      {&AMI_ID_RE, "ami-" + hex8, true}, {&AMI_ID_RE, "ami-" + hex17, true}, {&AMI_ID_RE, "ami-0123abcde", false},
      {&AMI_ID_RE, "ami-0123ABCD", false},
      {&W1030_VPC_RE, "vpc-0123ABcd", true}, {&W1030_VPC_RE, "vpc-" + hex17, true},
      {&W1030_VPC_RE, "vpc-0123456789ab", false},
      {&EPHEMERAL_RE, "ephemeral0", true}, {&EPHEMERAL_RE, "ephemeral23", true}, {&EPHEMERAL_RE, "ephemeral24", false},
      {&EPHEMERAL_RE, "ephemeral00", false}, {&EPHEMERAL_RE, "Ephemeral1", false},
      {&MX_RECORD_RE, "10 mail.example.com", true}, {&MX_RECORD_RE, "0 mx", true},
      {&MX_RECORD_RE, "65535 mx", true}, {&MX_RECORD_RE, "65536 mail.example.com", false},
      {&MX_RECORD_RE, "010 mx", false}, {&MX_RECORD_RE, "10", false}, {&MX_RECORD_RE, "10  mx", false},
      {&CAA_RECORD_RE, "0 issue \"ca.example.net\"", true}, {&CAA_RECORD_RE, "128 iodef \"mailto:a@b\"", true},
      {&CAA_RECORD_RE, "1 issue \"ca\"", false},
      {&TXT_RECORD_RE, "\"v=spf1\"", true}, {&TXT_RECORD_RE, "\"a\"\"b\"", true}, {&TXT_RECORD_RE, "\"a\"   \"b\"", true},
      {&TXT_RECORD_RE, "\"\"", false}, {&TXT_RECORD_RE, "unquoted", false}, {&TXT_RECORD_RE, quoted(255), true},
      {&TXT_RECORD_RE, quoted(256), false}, {&TXT_RECORD_RE, quoted(255, "\xC3\xA9"), true},
      {&DOMAIN_RE, "example.com", true}, {&DOMAIN_RE, "*.sub.example.com", true}, {&DOMAIN_RE, "Example.com", false},
      {&DOMAIN_RE, "localhost", false}, {&DOMAIN_RE, "example.c", false}, {&DOMAIN_RE, "example.*", false},
      {&ARN_RE, "arn::iam::123456789012:role/app/worker", true}, {&ARN_RE, "arn:aws:iam::123456789012:role/r", true},
      {&ARN_RE, "arn:aws:iam::12345678901:role/r", false},
      {&ACCT_RE, "see arn:aws:s3:us-east-1:123456789012:thing here", true}, {&ACCT_RE, "arn:aws:s3:::bucket", false},
      {&ARN_HAS_ACCOUNT_RE, "arn:aws:sns:us-east-1:123456789012:topic", true},
      {&ARN_HAS_ACCOUNT_RE, "arn:aws:s3:::bucket", false},
      // Unicode decimal digits count as digits (Arabic-Indic digits here).
      {&ARN_HAS_ACCOUNT_RE, ":\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661\u0662:", true},
      {&ACCT_RE, "arn:a:b:c:\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661\u0662:", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regex_is_match(*c.pattern, c.text), c.matches) << c.pattern->text() << " on " << c.text;
  }
}

TEST(NativeRulePatterns, CompileFailureIsAFaultEveryTime) {
  static const LazyPattern kBroken{"(", "Invalid BROKEN_RE pattern"};
  for (int i = 0; i < 2; ++i) {
    try {
      kBroken.is_match("x");
      FAIL() << "expected a fault";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid BROKEN_RE pattern: ", 0), 0u) << e.what();
    }
  }
}

TEST(NativeRulePatterns, FirstUseFromManyThreadsCompilesOnce) {
  static const LazyPattern kFresh{R"(^x\d+$)", "Invalid FRESH_RE pattern"};
  std::vector<std::thread> threads;
  std::atomic<int> matches{0};
  std::vector<const void*> addresses(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (kFresh.is_match("x12")) ++matches;
      addresses[i] = &kFresh.compiled();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matches.load(), 8);
  for (const void* a : addresses) EXPECT_EQ(a, addresses[0]);
}

}  // namespace
}  // namespace stackvet::native_rules
