/*
 * Checks which messages check_schedule_expression returns for rate() and cron() schedule texts. A
 * table pairs an input with the complete list expected for it, and a single loop runs the function
 * over the table. An empty list means the expression is accepted. Whole vectors are compared, so
 * the wording, the number and the order of the messages all matter.
 */
#include <gtest/gtest.h>

#include "template-model/src/checks/schedule.h"

namespace stackvet::template_model::schedule {
namespace {

TEST(Schedule, Messages) {
  // The number decides which unit list applies: 5 takes the plural words, while 1 and also 0 take
  // the singular ones, so rate(0 minute) draws no complaint about its unit.
  const std::string singular = "[\"minute\", \"hour\", \"day\"]";
  const std::string plural = "[\"minutes\", \"hours\", \"days\"]";
  // Expected when neither day field is '?', as in cron(0 12 * * MON *), whose third field is * and
  // fifth is MON. A '?' in one or both is accepted.
  const std::string both =
      "'0' specifies both Day-of-month and Day-of-week. (Minutes Hours Day-of-month Month Day-of-week Year)";
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"rate(5 minutes)", {}},
      {"rate(1 hour)", {}},
      {"rate(1 day)", {}},
      {"rate(1 minutes)", {"'minutes' is not one of " + singular}},
      {"rate(5 minute)", {"'minute' is not one of " + plural}},
      {"rate(0 minute)", {"'0' is less than the minimum of 0"}},
      {"rate(0 minutes)", {"'0' is less than the minimum of 0", "'minutes' is not one of " + singular}},
      {"rate(5  minutes)", {"'5  minutes' has to be of format rate(Value Unit)"}},
      {"rate( 5 minutes)", {"' 5 minutes' has to be of format rate(Value Unit)"}},
      {"rate(5)", {"'5' has to be of format rate(Value Unit)"}},
      {"rate(five minutes)", {"'five' is not of type 'integer'"}},
      {"rate(-5 minutes)", {"'-5' is not of type 'integer'"}},
      {"rate(99999999999999999999 minutes)",
       {"'99999999999999999999' is less than the minimum of 0", "'minutes' is not one of " + singular}},
      {"rate()", {"'' is not of type 'string'"}},
      {"cron()", {"'' is not of type 'string'"}},
      {"rate(", {"'rate(' has to be either 'cron()' or 'rate()'"}},
      {"cron(0 12", {"'cron(0 12' has to be either 'cron()' or 'rate()'"}},
      {"RATE(5 minutes)", {"'RATE(5 minutes)' has to be either 'cron()' or 'rate()'"}},
      {"", {"'' has to be either 'cron()' or 'rate()'"}},
      {"cron(0 12 * * ? *)", {}},
      {"cron(0 12 ? * MON *)", {}},
      {"cron(0 12 ? * ? *)", {}},
      {"cron(0 12 * * MON *)", {both}},
      {"cron(0 12 * *)", {"'0' is not of length 6. (Minutes Hours Day-of-month Month Day-of-week Year)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_schedule_expression(c.text), c.messages) << c.text;
}

}  // namespace
}  // namespace stackvet::template_model::schedule
