// Fuzzes the Rego module parser and compiler, then evaluates whatever
// compiled under small budgets: no input may crash, hang or overflow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/rego/src/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  stackvet::lang::rego::Interpreter rego;
  rego.set_step_budget(20000);
  rego.set_max_depth(200);
  if (!rego.add_module("fuzz.rego", text).ok()) return 0;
  (void)rego.set_input_json(R"({"a": [1, "x", {"b": null}], "n": 2.5})");
  (void)rego.eval_query("x := data");
  return 0;
}
