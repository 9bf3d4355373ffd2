// Compiles arbitrary expression text and, when it compiles, evaluates it
// against a few bound variables with small limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/cel/src/cel.h"

namespace cel = stackvet::lang::cel;

namespace {

const cel::Activation& variables() {
  static const cel::Activation* vars = [] {
    auto* a = new cel::Activation();
    a->bind("x", cel::Value::from_int(3));
    a->bind("s", cel::Value::from_string("héllo"));
    a->bind("l", cel::Value::from_list({cel::Value::from_int(1), cel::Value::from_uint(2),
                                        cel::Value::from_double(2.5), cel::Value::from_string("a")}));
    a->bind("m", cel::Value::from_string_map({{"a", cel::Value::from_int(1)},
                                              {"b", cel::Value::from_list({})},
                                              {"c", cel::Value()}}));
    a->bind("a.b", cel::Value::from_bool(true));
    return a;
  }();
  return *vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto program = cel::compile(text);
  if (!program) return 0;
  (void)program->called_functions();
  cel::EvalOptions options;
  options.max_steps = 20000;
  options.max_comprehension_size = 1000;
  auto result = program->evaluate(variables(), options);
  if (result) (void)result->debug_string();
  return 0;
}
