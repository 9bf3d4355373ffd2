// Loads arbitrary bytes as a JSON and as a YAML document, and checks that
// what loads prints and re-roots without trouble.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/guard/src/value.h"

namespace guard = stackvet::lang::guard;

namespace {
void exercise(const guard::ValuePtr& v) {
  auto moved = v->with_path("/x");
  // Equality is not reflexive for NaN, so compare the printed forms.
  if (moved && v->to_text(4096) != moved->to_text(4096)) __builtin_trap();
  if (moved) (void)guard::values_equal(*v, *moved);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto j = guard::load_json(text); j.ok()) exercise(j.value());
  if (auto y = guard::load_yaml(text); y.ok()) exercise(y.value());
  return 0;
}
