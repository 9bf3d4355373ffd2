// fuzz_lift_aws_cli_command_context: the AwsCliCommandContext reader on arbitrary bytes.
#include "bindings/src/hostlink/lift.h"
#include "bindings/tests/support/input_writers.h"
#include "fuzz/bindings/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stackvet::bindings::hostlink;
  fuzzing::check_round_trip(
      data, size, [](Bytes b) { return lift_aws_cli_command_context(b); }, testing::write_aws_cli_command_context);
  return 0;
}
