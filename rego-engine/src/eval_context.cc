#include "rego-engine/src/eval_context.h"

#include <memory>
#include <utility>
#include <vector>

namespace stackvet::rego_engine::eval_context {

namespace {

struct Entry {
  RegoEvalContext context;
  std::unique_ptr<RunMemo> memo;
};

std::vector<Entry>& stack() {
  thread_local std::vector<Entry> contexts;
  return contexts;
}

}  // namespace

void push(RegoEvalContext context) {
  if (!context.checks && context.model) {
    context.checks = std::make_shared<const template_model::model::ModelCheckView>(context.model);
  }
  stack().push_back(Entry{std::move(context), std::make_unique<RunMemo>()});
}

void pop() {
  auto& s = stack();
  if (!s.empty()) s.pop_back();
}

std::size_t depth() { return stack().size(); }

const RegoEvalContext* innermost() {
  auto& s = stack();
  return s.empty() ? nullptr : &s.back().context;
}

RunMemo* innermost_memo() {
  auto& s = stack();
  return s.empty() ? nullptr : s.back().memo.get();
}

std::optional<std::string> current() {
  const RegoEvalContext* c = innermost();
  if (!c) return std::nullopt;
  return c->region;
}

}  // namespace stackvet::rego_engine::eval_context
