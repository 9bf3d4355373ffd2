// The value tests of declarative rules: lambdas over one value, the
// resolve_val comparisons and the shape of a value without scenarios.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "cel-engine/src/rule_evaluator.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/coerce.h"

namespace stackvet::cel_engine::rule_evaluator {

namespace {

std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The text between `prefix` and a final `")` when `part` has that shape.
std::optional<std::string_view> quoted_argument(std::string_view part, std::string_view prefix) {
  if (!part.starts_with(prefix) || part.size() < prefix.size() + 2 || !part.ends_with("\")")) return std::nullopt;
  return part.substr(prefix.size(), part.size() - prefix.size() - 2);
}

// [+-]digits within the signed 64-bit range, nothing else.
std::optional<std::int64_t> read_signed(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

// [+]digits within the unsigned 64-bit range, nothing else.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is(const JsonData* v, JsonData::Kind kind) { return v != nullptr && v->kind() == kind; }
bool is_null(const JsonData* v) { return is(v, JsonData::Kind::Null); }
bool is_number(const JsonData* v) { return v != nullptr && v->is_number(); }
bool is_string(const JsonData* v) { return is(v, JsonData::Kind::String); }
bool is_bool(const JsonData* v) { return is(v, JsonData::Kind::Bool); }
bool is_array(const JsonData* v) { return is(v, JsonData::Kind::Array); }
bool is_object(const JsonData* v) { return is(v, JsonData::Kind::Object); }
bool has_key(const JsonData* v, std::string_view key) { return is_object(v) && v->as_object().contains(key); }

bool has_duplicates(const template_model::JsonArray& items) {
  absl::flat_hash_set<std::string> seen;
  for (const JsonData& item : items) {
    if (!seen.insert(template_model::to_json(item)).second) return true;
  }
  return false;
}

}  // namespace

bool evaluate_value_lambda(std::string_view lambda, const JsonData* v) {
  if (is_null(v) && lambda.find("!is_null(val)") != std::string_view::npos) return false;

  if (lambda == "!is_array(val) && !is_null(val)") return !is_null(v) && !is_array(v);
  if (lambda == "!is_string(val) && !is_null(val)") return !is_null(v) && !is_string(v);
  if (lambda == "!is_number(val) && !is_null(val)") return !is_null(v) && !is_number(v);
  if (lambda == "!is_object(val) && !is_null(val)") return !is_null(v) && !is_object(v);
  if (lambda == "!is_boolean(val) && !is_null(val)") return !is_null(v) && !is_bool(v);
  if (lambda == "!is_string(val) && !is_number(val) && !is_null(val)") {
    return !is_null(v) && !is_number(v) && !is_string(v);
  }

  // Object without a key.
  if (auto k = quoted_argument(lambda, "is_object(val) && !has_key(val, \"")) {
    return is_object(v) && !has_key(v, *k);
  }
  // Object with one key and without another, or with both.
  if (lambda.starts_with("is_object(val) && has_key(val, \"")) {
    if (lambda.find("&& !has_key(val, \"") != std::string_view::npos) {
      auto parts = split_all(lambda, " && ");
      if (parts.size() != 3) return false;
      auto a = quoted_argument(parts[1], "has_key(val, \"");
      auto b = quoted_argument(parts[2], "!has_key(val, \"");
      if (!a || !b) return false;
      return is_object(v) && has_key(v, *a) && !has_key(v, *b);
    }
    if (count_of(lambda, "has_key(val, \"") == 2) {
      auto parts = split_all(lambda, " && ");
      if (parts.size() != 3) return false;
      auto a = quoted_argument(parts[1], "has_key(val, \"");
      auto b = quoted_argument(parts[2], "has_key(val, \"");
      if (!a || !b) return false;
      return is_object(v) && has_key(v, *a) && has_key(v, *b);
    }
  }

  for (auto [prefix, greater] : {std::pair{std::string_view("coerce_to_number(val) > "), true},
                                 std::pair{std::string_view("coerce_to_number(val) < "), false}}) {
    if (!lambda.starts_with(prefix)) continue;
    auto bound = read_signed(lambda.substr(prefix.size()));
    if (!bound || v == nullptr) return false;
    auto number = template_model::coerce::to_number(*v);
    if (!number) return false;
    double n = static_cast<double>(*bound);
    return greater ? *number > n : *number < n;
  }
  for (auto [prefix, greater] : {std::pair{std::string_view("size(coerce_to_string(val)) > "), true},
                                 std::pair{std::string_view("size(coerce_to_string(val)) < "), false}}) {
    if (!lambda.starts_with(prefix)) continue;
    auto bound = read_unsigned(lambda.substr(prefix.size()));
    std::optional<std::string> text = v != nullptr ? template_model::coerce::to_string(*v) : std::nullopt;
    if (!bound || !text) return false;
    return greater ? text->size() > *bound : text->size() < *bound;
  }
  for (auto [prefix, greater] : {std::pair{std::string_view("is_array(val) && size(val) > "), true},
                                 std::pair{std::string_view("is_array(val) && size(val) < "), false}}) {
    if (!lambda.starts_with(prefix)) continue;
    auto bound = read_unsigned(lambda.substr(prefix.size()));
    if (!bound || !is_array(v)) return false;
    std::uint64_t size = v->as_array().size();
    return greater ? size > *bound : size < *bound;
  }
  if (lambda == "is_array(val) && has_duplicates(val)") return is_array(v) && has_duplicates(v->as_array());
  return false;
}

bool evaluate_value_lambda(std::string_view lambda, const ResolvedValue& value) {
  const auto* c = value.if_concrete();
  return evaluate_value_lambda(lambda, c != nullptr ? &c->value : nullptr);
}

bool evaluate_resolve_val(const ModelQueries& queries, std::string_view logical_id, std::string_view text) {
  constexpr std::string_view kIn = "resolve_val_in(name, \"";
  constexpr std::string_view kEq = "resolve_val_eq(name, \"";
  if (text.size() < kIn.size()) return false;
  bool in = text.starts_with(kIn);
  if (!in && !text.starts_with(kEq)) return false;
  std::string_view rest = text.substr(kIn.size());
  std::size_t sep = rest.find("\", ");
  if (sep == std::string_view::npos) return false;
  std::string_view path = rest.substr(0, sep);
  std::string_view json = rest.substr(sep + 3);
  if (text.ends_with(")")) json.remove_suffix(1);
  auto parsed = template_model::json_reader::parse_json(json);
  if (!parsed.ok()) return false;
  if (in && !parsed->is_array()) return false;
  auto scenarios = queries.feasible_scenarios_shared(logical_id, path);
  for (const auto& scenario : *scenarios) {
    if (in) {
      for (const JsonData& candidate : parsed->as_array()) {
        if (scenario.value == candidate) return true;
      }
    } else if (scenario.value == *parsed) {
      return true;
    }
  }
  return false;
}

JsonData value_shape(const ResolvedValue& value) {
  if (const auto* c = value.if_concrete()) return c->value;
  if (const auto* m = value.if_map()) {
    template_model::JsonObject keys;
    for (const auto& entry : m->entries) keys.set(entry.key, true);
    return keys;
  }
  return JsonData();
}

}  // namespace stackvet::cel_engine::rule_evaluator
