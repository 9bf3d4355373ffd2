/*
 * Decides whether a request value that the API takes would break the CloudFormation schema, and
 * words the answer for a skip message. A value is first compared, in its JSON form, with the enum
 * lists; then its kind selects a numeric, text, array or object check. Containers call the same
 * entry point again for their items, tag names and tag values, and the first result with a reason
 * or an error ends the walk. Nothing is kept between calls, so the outcome depends on the domain
 * and the value alone.
 */
#include "aws-cli/src/divergence.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "aws-cli/src/command.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/values/pattern.h"

namespace stackvet::validation_engine::aws_cli {

namespace {

using template_model::JsonArray;
using template_model::JsonData;

// Closes each reason below. The mapper embeds the whole reason in its own sentence ("parameter
// '...' value 1001 is above ..., so it has no representation ..."), so reasons start in lower case
// and carry no full stop.
constexpr std::string_view kNotEnforced = "a constraint the API does not enforce";

DomainCheck reason(std::string text) { return DomainCheck{std::move(text), std::nullopt}; }

// Counts UTF-8 code points rather than bytes by skipping continuation bytes, those of the form
// 10xxxxxx. "é" is stored as C3 A9: C3 is counted, A9 is not, giving 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Counts against min_length, then max_length.
std::optional<DomainCheck> check_count(const UnrepresentableDomain& d, std::string_view label, std::size_t count) {
  // Both bounds are inclusive: with a minimum of 3, a count of 3 passes and 2 fires. An unset
  // bound is not tested.
  if (d.min_length && count < *d.min_length) {
    return reason(fmt::format("{} {} is below the CloudFormation minimum {}, {}", label, count, *d.min_length,
                              kNotEnforced));
  }
  if (d.max_length && count > *d.max_length) {
    return reason(fmt::format("{} {} is above the CloudFormation maximum {}, {}", label, count, *d.max_length,
                              kNotEnforced));
  }
  return std::nullopt;
}

DomainCheck check_pattern(const PatternDivergence& p, const std::string& text) {
  auto cloudformation = template_model::pattern::compile(p.cloudformation);
  // An uncompilable CloudFormation pattern yields no divergence, while an uncompilable API pattern
  // is an error that reaches the caller.
  if (!cloudformation) return {};
  if (p.api) {
    auto api = template_model::pattern::compile(*p.api);
    if (!api) return DomainCheck{std::nullopt, fmt::format("API pattern '{}' cannot be compiled", *p.api)};
    // Text that the API's own pattern refuses is no divergence, because the API would not accept
    // it either. Without an API pattern, the CloudFormation pattern alone decides.
    if (!api->is_match(text)) return {};
  }
  if (!cloudformation->is_match(text)) {
    return reason(fmt::format("value {} does not match the CloudFormation pattern '{}', {}", quoted(text),
                              p.cloudformation, kNotEnforced));
  }
  return {};
}

// Integers arrive here converted to double, so 1001 and 1001.0 are judged alike and both print as
// "1001". A value equal to a bound passes.
DomainCheck check_number(const UnrepresentableDomain& d, double x) {
  if (d.minimum && x < *d.minimum) {
    return reason(fmt::format("value {} is below the CloudFormation minimum {}, {}", decimal_text(x),
                              decimal_text(*d.minimum), kNotEnforced));
  }
  if (d.maximum && x > *d.maximum) {
    return reason(fmt::format("value {} is above the CloudFormation maximum {}, {}", decimal_text(x),
                              decimal_text(*d.maximum), kNotEnforced));
  }
  return {};
}

// An error must stop a container's walk just as a reason does, otherwise a later item could hide
// it.
bool fired(const DomainCheck& c) { return c.reason || c.error; }

}  // namespace

std::string decimal_text(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and 5e-324
  // takes 326 characters, so 400 leaves room for a sign.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

// Nested domains (items, tag_key, tag_value) recurse one level per nesting of
// the catalog's domain, which the catalog reader bounds.
DomainCheck check_unrepresentable_domain(const UnrepresentableDomain& domain, const AwsCliValue& value) {
  // A value without a JSON form skips both enum lists and goes straight to the checks for its
  // kind.
  if (auto json = value_to_json(value)) {
    for (const JsonData& rejected : domain.rejected_values) {
      if (*json == rejected) {
        return reason(fmt::format("value {} is outside the CloudFormation enum, {}", template_model::to_json(*json),
                                  kNotEnforced));
      }
    }
    // An empty list means that no enum applies, not that every value is refused.
    if (!domain.allowed_values.empty()) {
      bool allowed = false;
      for (const JsonData& a : domain.allowed_values) allowed = allowed || *json == a;
      if (!allowed) {
        return reason(fmt::format("value {} is not one of the CloudFormation values {}, {}",
                                  template_model::to_json(*json),
                                  template_model::to_json(JsonData(JsonArray(domain.allowed_values))), kNotEnforced));
      }
    }
  }

  const auto& v = value.value;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return check_number(domain, static_cast<double>(*i));
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return check_number(domain, static_cast<double>(*u));
  if (const auto* x = std::get_if<double>(&v)) return check_number(domain, *x);
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (auto c = check_count(domain, "length", char_count(*s))) return *c;
    if (domain.pattern) return check_pattern(*domain.pattern, *s);
    return {};
  }
  if (const auto* array = std::get_if<AwsCliArray>(&v)) {
    if (auto c = check_count(domain, "item count", array->items.size())) return *c;
    if (domain.items) {
      for (const AwsCliValue& item : array->items) {
        DomainCheck c = check_unrepresentable_domain(*domain.items, item);
        if (fired(c)) return c;
      }
    }
    return {};
  }
  if (const auto* object = std::get_if<AwsCliObject>(&v)) {
    if (auto c = check_count(domain, "entry count", object->entries.size())) return *c;
    for (const auto& [name, entry] : object->entries) {
      if (domain.tag_key) {
        // The entry name is wrapped as a text value so that the length, pattern and enum checks
        // apply to it unchanged.
        DomainCheck c = check_unrepresentable_domain(*domain.tag_key, AwsCliValue{name});
        if (fired(c)) return c;
      }
      if (domain.tag_value) {
        DomainCheck c = check_unrepresentable_domain(*domain.tag_value, entry);
        if (fired(c)) return c;
      }
    }
    return {};
  }
  // Other kinds, such as booleans, have no range or count, so only the enum lists above could have
  // fired for them.
  return {};
}

}  // namespace stackvet::validation_engine::aws_cli
