/*
 * Gives names to the enumerations, builds skipped results, and converts and measures trees of
 * request values. value_to_json recurses and stops at kMaxValueDepth, while value_depth and
 * request_size keep their own stacks of pointers into the caller's tree. The two measuring
 * functions can therefore walk input of any nesting without using up the call stack, but the tree
 * must not change meanwhile.
 */
#include "aws-cli/src/command.h"

#include <cmath>
#include <utility>

namespace stackvet::validation_engine::aws_cli {

using template_model::JsonArray;
using template_model::JsonData;
using template_model::JsonObject;

std::string_view operation_kind_name(AwsCliOperationKind kind) {
  switch (kind) {
    case AwsCliOperationKind::ReadOnly: return "ReadOnly";
    case AwsCliOperationKind::CloudFormationCreate: return "CloudFormationCreate";
    case AwsCliOperationKind::CloudFormationUpdate: return "CloudFormationUpdate";
    case AwsCliOperationKind::CloudFormationDelete: return "CloudFormationDelete";
    case AwsCliOperationKind::DataPlaneMutation: return "DataPlaneMutation";
    case AwsCliOperationKind::UnmappedMutation: return "UnmappedMutation";
  }
  // Reached only by a number outside the enumerators. With no default label, compilers can warn
  // when a new enumerator lacks a case.
  return "";
}

std::string_view template_source_name(AwsCliTemplateSource source) {
  switch (source) {
    case AwsCliTemplateSource::TemplateBody: return "TemplateBody";
    case AwsCliTemplateSource::CloudControlDesiredState: return "CloudControlDesiredState";
    case AwsCliTemplateSource::SynthesizedCreate: return "SynthesizedCreate";
    case AwsCliTemplateSource::SynthesizedUpdate: return "SynthesizedUpdate";
  }
  return "";
}

// Leaving template_bytes unset is what makes skipped() true.
ModeledRequest skip(std::string reason, std::vector<std::string> resource_types) {
  ModeledRequest out;
  out.reason = std::move(reason);
  out.resource_types = std::move(resource_types);
  return out;
}

namespace {

std::optional<JsonData> to_json_at(const AwsCliValue& value, std::size_t depth) {
  // The outermost value has depth 1, so depth 128 still converts and 129 does not.
  if (depth > kMaxValueDepth) return std::nullopt;
  return std::visit(
      [depth](const auto& v) -> std::optional<JsonData> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AwsCliNull>) {
          return JsonData(nullptr);
        } else if constexpr (std::is_same_v<T, bool>) {
          return JsonData(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // std::int64_t is long on some platforms and long long on others; the cast gives
          // JsonData the same argument type on each. Unsigned values have their own branch so that
          // those above the signed range do not turn negative.
          return JsonData(static_cast<long long>(v));
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return JsonData(static_cast<unsigned long long>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no notation for NaN or the infinities.
          if (!std::isfinite(v)) return std::nullopt;
          return JsonData(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return JsonData(v);
        } else if constexpr (std::is_same_v<T, AwsCliArray>) {
          JsonArray items;
          items.reserve(v.items.size());
          for (const AwsCliValue& item : v.items) {
            auto converted = to_json_at(item, depth + 1);
            // One member that cannot be converted discards the whole result, so a caller never
            // receives a list or object with parts silently left out.
            if (!converted) return std::nullopt;
            items.push_back(std::move(*converted));
          }
          return JsonData(std::move(items));
        } else if constexpr (std::is_same_v<T, AwsCliObject>) {
          // The entries are ordered by key, so the JSON form never depends on
          // the order in which the caller's map was filled.
          JsonObject object;
          object.reserve(v.entries.size());
          for (const auto& [key, entry] : v.entries) {
            auto converted = to_json_at(entry, depth + 1);
            if (!converted) return std::nullopt;
            object.append(key, std::move(*converted));
          }
          return JsonData(std::move(object));
        } else {
          // Bytes and Unsupported have no JSON form.
          return std::nullopt;
        }
      },
      value.value);
}

}  // namespace

std::optional<JsonData> value_to_json(const AwsCliValue& value) { return to_json_at(value, 1); }

std::size_t value_depth(const AwsCliValue& value, std::size_t limit) {
  struct Item {
    const AwsCliValue* value;
    std::size_t depth;
  };
  std::vector<Item> stack{{&value, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, item.depth);
    // The item's depth is recorded before this test, so the result can reach limit + 1 but no
    // more: with a limit of 2, a value nested 5 deep returns 3. A result above the limit means
    // "too deep", not the true depth.
    if (item.depth > limit) continue;  // deep enough to tell; look no further
    if (const auto* array = std::get_if<AwsCliArray>(&item.value->value)) {
      for (const AwsCliValue& v : array->items) stack.push_back({&v, item.depth + 1});
    } else if (const auto* object = std::get_if<AwsCliObject>(&item.value->value)) {
      for (const auto& [key, v] : object->entries) stack.push_back({&v, item.depth + 1});
    }
  }
  return deepest;
}

RequestSize request_size(const AwsCliMap& parameters) {
  RequestSize size;
  std::vector<const AwsCliValue*> stack;
  // Counts the name now and queues its value, which is counted when popped. A single parameter
  // Bucket with the text "my-bucket" comes to 2 values and 6 + 9 = 15 bytes.
  auto name = [&](const std::string& key, const AwsCliValue& value) {
    ++size.values;
    size.bytes += key.size();
    stack.push_back(&value);
  };
  for (const auto& [key, value] : parameters) name(key, value);
  // The bounds are tested between values, so a total may overshoot, and once past a bound it is
  // only a lower limit of the real size. A total exactly at a bound keeps counting, since only
  // more than that is too large.
  while (!stack.empty() && size.values <= kMaxRequestValues && size.bytes <= kMaxRequestBytes) {
    const AwsCliValue* v = stack.back();
    stack.pop_back();
    ++size.values;
    if (const auto* text = std::get_if<std::string>(&v->value)) {
      size.bytes += text->size();
    } else if (const auto* bytes = std::get_if<AwsCliBytes>(&v->value)) {
      size.bytes += bytes->bytes.size();
    } else if (const auto* unsupported = std::get_if<AwsCliUnsupported>(&v->value)) {
      size.bytes += unsupported->type_name.size();
    } else if (const auto* array = std::get_if<AwsCliArray>(&v->value)) {
      // Items have no name, so each is counted once, when it is popped.
      for (const AwsCliValue& item : array->items) stack.push_back(&item);
    } else if (const auto* object = std::get_if<AwsCliObject>(&v->value)) {
      for (const auto& [key, item] : object->entries) name(key, item);
    }
  }
  return size;
}

// Uses fixed ranges rather than std::tolower, whose result depends on the locale. Catalog keys are
// built with this function both when stored and when looked up, so its result must not vary
// between the two.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace stackvet::validation_engine::aws_cli
