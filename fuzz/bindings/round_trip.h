// What every record-reader fuzz target checks: arbitrary bytes give a value
// or a reading error, never a crash or a leak; a value that was read writes
// back to bytes that read again as the same value. (The written form is the
// canonical one: map keys sorted and each once, so it may differ from the
// input, but writing it again changes nothing.)
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "bindings/src/hostlink/wire_writer.h"

namespace stackvet::bindings::hostlink::fuzzing {

// Reads `data` with `lift`; when that succeeds, writes the value with
// `write`, reads and writes that again, and aborts unless both writings are
// the same bytes.
template <typename Lift, typename Write>
void check_round_trip(const std::uint8_t* data, std::size_t size, Lift&& lift, Write&& write) {
  auto lifted = lift(std::span<const std::uint8_t>(data, size));
  if (!lifted.ok()) return;
  WireWriter first;
  write(first, lifted.value());
  auto again = lift(std::span<const std::uint8_t>(first.data(), first.size()));
  if (!again.ok()) std::abort();
  WireWriter second;
  write(second, again.value());
  if (first.size() != second.size() ||
      (first.size() != 0 && std::memcmp(first.data(), second.data(), first.size()) != 0))
    std::abort();
}

}  // namespace stackvet::bindings::hostlink::fuzzing
