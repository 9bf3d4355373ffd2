// fuzz_lift_validate_config: the ValidateConfig reader on arbitrary bytes.
#include "bindings/src/hostlink/lift.h"
#include "bindings/tests/support/input_writers.h"
#include "fuzz/bindings/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stackvet::bindings::hostlink;
  fuzzing::check_round_trip(
      data, size, [](Bytes b) { return lift_validate_config(b); }, testing::write_validate_config);
  return 0;
}
