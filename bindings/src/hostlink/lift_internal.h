// Shared pieces of the record readers.
#pragma once

#include <utility>

#include "bindings/src/hostlink/lift.h"

namespace stackvet::bindings::hostlink::detail {

// Reads one value with `read` from the start of `bytes` and requires that no
// byte is left.
template <typename F>
auto lift_whole(Bytes bytes, F&& read) -> Result<std::invoke_result_t<F&, WireReader&>, LiftError> {
  WireReader r(bytes);
  auto value = read(r);
  r.finish();
  if (!r.ok()) return Err{LiftError{r.error()}};
  return value;
}

inline std::optional<std::string> read_optional_text(WireReader& r) {
  return r.optional([&] { return r.text(); });
}

}  // namespace stackvet::bindings::hostlink::detail
