#include "rego-engine/src/eval_context.h"

#include <utility>
#include <vector>

namespace stackvet::rego_engine::eval_context {

namespace {

std::vector<RegoEvalContext>& stack() {
  thread_local std::vector<RegoEvalContext> contexts;
  return contexts;
}

}  // namespace

void push(RegoEvalContext context) {
  if (!context.checks && context.model) {
    context.checks = std::make_shared<const template_model::model::ModelCheckView>(context.model);
  }
  stack().push_back(std::move(context));
}

void pop() {
  auto& s = stack();
  if (!s.empty()) s.pop_back();
}

std::size_t depth() { return stack().size(); }

const RegoEvalContext* innermost() {
  auto& s = stack();
  return s.empty() ? nullptr : &s.back();
}

std::optional<std::string> current() {
  const RegoEvalContext* c = innermost();
  if (!c) return std::nullopt;
  return c->region;
}

}  // namespace stackvet::rego_engine::eval_context
