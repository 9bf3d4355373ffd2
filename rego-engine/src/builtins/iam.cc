// ARN comparisons, the IAM policy-document checks shared with the native
// rules, and the Fargate task sizes.
#include "rego-engine/src/builtins/arn.h"
#include "rego-engine/src/builtins/families.h"
#include "template-model/src/checks/fargate.h"
#include "template-model/src/checks/iam_policy.h"

namespace stackvet::rego_engine::builtins {

using template_model::JsonArray;
using template_model::JsonObject;
namespace iam_policy = template_model::iam_policy;
namespace fargate = template_model::fargate;

namespace {

std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool is_placeholder(std::string_view part) {
  return part == "${Partition}" || part == "${Region}" || part == "${Account}";
}

// The first differing resource pieces of an ARN and a format.
bool resource_piece_matches(std::string_view a, std::string_view f) {
  if (a == "*" || f.empty() || (a.size() > 1 && a.front() == '*') || f == ".*") return true;
  if (a.size() < f.size() || a.substr(0, f.size()) != f) return false;
  return a.find('*') != std::string_view::npos;
}

}  // namespace

std::array<std::string_view, 6> arn_parts(std::string_view text) {
  std::array<std::string_view, 6> parts;
  parts.fill("*");
  std::size_t start = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    std::size_t at = i < 5 ? text.find(':', start) : std::string_view::npos;
    if (at == std::string_view::npos) {
      parts[i] = text.substr(start);
      break;
    }
    parts[i] = text.substr(start, at - start);
    start = at + 1;
  }
  return parts;
}

bool arn_matches(std::string_view arn, std::string_view pattern) {
  auto a = split_all(arn, ':');
  auto p = split_all(pattern, ':');
  if (a.size() < 6 || p.size() < 6) return false;
  std::size_t n = std::min(a.size(), p.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != "*" && p[i] != a[i]) return false;
  }
  return true;
}

bool arn_matches_format(std::string_view arn, std::string_view format) {
  auto a = arn_parts(arn);
  auto f = arn_parts(format);
  for (std::size_t i = 0; i < 5; ++i) {
    if (a[i] != "*" && !is_placeholder(f[i]) && a[i] != f[i]) return false;
  }
  std::string_view resource = a[5];
  std::string_view expected = f[5];
  if (resource == "*" || expected.empty()) return true;
  char separator;
  if (expected.find(':') != std::string_view::npos) {
    separator = ':';
  } else if (expected.find('/') != std::string_view::npos) {
    separator = '/';
  } else {
    return true;
  }
  auto rp = split_all(resource, separator);
  auto fp = split_all(expected, separator);
  std::size_t n = std::min(rp.size(), fp.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (rp[i] != fp[i]) return resource_piece_matches(rp[i], fp[i]);
  }
  return true;
}

namespace family {

BuiltinResult arn_matches(const Args& args, const State&) {
  SV_TRY_STRING(arn, args[0]);
  SV_TRY_STRING(pattern, args[1]);
  return Value::boolean(builtins::arn_matches(arn, pattern));
}

BuiltinResult arn_matches_format(const Args& args, const State&) {
  SV_TRY_STRING(arn, args[0]);
  SV_TRY_STRING(format, args[1]);
  return Value::boolean(builtins::arn_matches_format(arn, format));
}

BuiltinResult iam_identity_policy_findings(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value::array({});
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  JsonArray out;
  for (const auto& f : iam_policy::identity_policy_findings(run->view(), id, path)) {
    std::string effective(path);
    if (!f.path.empty()) effective += "." + f.path;
    JsonObject o;
    o.append("effective_path", effective);
    o.append("source_path", f.source_path.empty() ? effective : f.source_path);
    o.append("message", f.message);
    out.push_back(std::move(o));
  }
  return json_result(out);
}

BuiltinResult iam_inline_policy_document_paths(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value::array({});
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  return texts_to_rego_array(iam_policy::inline_policy_document_paths(run->view(), id, path));
}

BuiltinResult iam_policy_has_allow_not_action(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value::boolean(false);
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  return Value::boolean(iam_policy::has_allow_not_action(run->view(), id, path));
}

// A policy document: the object a JSON text holds (also a text that Fn::Sub
// or Fn::Join builds, given as its {"__dynamic": ...} marker), any other
// value as given.
BuiltinResult iam_policy_document(const Args& args, const State&) {
  const bool marker = args[0].is_object() && args[0].size() == 1 && args[0].get("__dynamic") != nullptr;
  if (!args[0].is_string() && !marker) return args[0];
  SV_TRY_JSON(document, args[0]);
  if (std::optional<template_model::JsonData> held = iam_policy::document_from_text(document)) return json_result(*held);
  return args[0];
}

BuiltinResult fargate_cpu_is_offered(const Args& args, const State&) {
  SV_TRY_JSON(cpu, args[0]);
  auto offered = fargate::cpu_is_offered(cpu);
  return offered ? Value::boolean(*offered) : Value();
}

BuiltinResult fargate_task_size_is_offered(const Args& args, const State&) {
  SV_TRY_JSON(cpu, args[0]);
  SV_TRY_JSON(memory, args[1]);
  auto offered = fargate::task_size_is_offered(cpu, memory);
  return offered ? Value::boolean(*offered) : Value();
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
