// fuzz_lift_arguments: the readers of template bytes and of the top-level
// text and optional text arguments on arbitrary bytes.
#include "bindings/src/hostlink/lift.h"
#include "bindings/src/hostlink/lower.h"
#include "fuzz/bindings/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stackvet::bindings::hostlink;
  fuzzing::check_round_trip(data, size, lift_bytes, [](WireWriter& w, const std::string& v) { w.bytes(v); });
  fuzzing::check_round_trip(data, size, lift_text_argument, [](WireWriter& w, const std::string& v) { w.raw(v); });
  fuzzing::check_round_trip(data, size, lift_optional_text_argument, write_optional_text);
  return 0;
}
