// Calls the custom builtins from small Rego queries over small templates.
//
//   BuiltinsFixture f(R"({"Resources": {"B": {"Type": "AWS::S3::Bucket", ...}}})");
//   EXPECT_EQ(f.eval(R"(resolve("B", "Properties.BucketName"))"), json(R"("name")"));
//   EXPECT_EQ(f.error(R"(resolve(1, "x"))"), "not a string");
//
// eval() runs the expression inside an evaluation context for the fixture's
// model (outside one with eval_outside()); undefined comes back as an
// undefined Value.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "lang/rego/src/interpreter.h"
#include "rego-engine/src/builtins/registry.h"
#include "rego-engine/src/eval_context.h"
#include "template-model/src/model/model.h"

namespace stackvet::lang::rego {
inline void PrintTo(const Value& v, std::ostream* os) {
  *os << (v.is_undefined() ? std::string("<undefined>") : to_rego_text(v));
}
}  // namespace stackvet::lang::rego

namespace stackvet::rego_engine::testing {

using lang::rego::Value;

inline Value json(std::string_view text) {
  auto v = Value::from_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : Value();
}

inline std::shared_ptr<const template_model::model::SemanticModel> build_model(std::string_view text) {
  auto built = template_model::model::SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : template_model::model::format_parse_error(built.error()));
  return built.ok() ? built->model : nullptr;
}

class BuiltinsFixture {
 public:
  explicit BuiltinsFixture(std::string_view template_text = R"({"Resources": {}})",
                           builtins::RegistrationInputs inputs = {})
      : model_(build_model(template_text)) {
    auto status = builtins::register_builtins(rego_, std::move(inputs));
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  }

  lang::rego::Interpreter& interpreter() { return rego_; }
  const std::shared_ptr<const template_model::model::SemanticModel>& model() const { return model_; }
  void set_region(std::optional<std::string> region) { region_ = std::move(region); }
  void set_skipped(std::shared_ptr<const eval_context::SkippedRules> skipped) { skipped_ = std::move(skipped); }

  // The value of the expression inside an evaluation of the fixture's model.
  Value eval(std::string_view expression) {
    eval_context::ScopedContext scope({.region = region_, .model = model_, .skipped_rules = skipped_, .checks = nullptr});
    return eval_outside(expression);
  }

  // The value of the expression with no evaluation context on the thread.
  Value eval_outside(std::string_view expression) {
    auto rows = rego_.eval_query("x := " + std::string(expression));
    EXPECT_TRUE(rows.ok()) << expression << ": " << (rows.ok() ? "" : rows.error());
    if (!rows.ok() || rows->empty()) return Value();
    const Value* x = rows->front().find("x");
    return x ? *x : Value();
  }

  // The error text of an evaluation that fails (empty when it does not),
  // without the location prefix "{module}:{line}: {builtin}: ".
  std::string error(std::string_view expression) {
    eval_context::ScopedContext scope({.region = region_, .model = model_, .skipped_rules = skipped_, .checks = nullptr});
    auto rows = rego_.eval_query("x := " + std::string(expression));
    if (rows.ok()) return "";
    std::string text = rows.error();
    auto open = expression.find('(');
    std::string marker = std::string(expression.substr(0, open)) + ": ";
    if (auto at = text.find(marker); at != std::string::npos) return text.substr(at + marker.size());
    return text;
  }

 private:
  lang::rego::Interpreter rego_;
  std::shared_ptr<const template_model::model::SemanticModel> model_;
  std::optional<std::string> region_;
  std::shared_ptr<const eval_context::SkippedRules> skipped_;
};

}  // namespace stackvet::rego_engine::testing
