#include "validation-engine/src/aws_cli/key_value_list.h"

#include <utility>

namespace stackvet::validation_engine::aws_cli {

using template_model::JsonArray;
using template_model::JsonData;
using template_model::JsonObject;

JsonData map_to_key_value_list(const AwsCliMap& entries) {
  // std::map orders its keys by bytes (a prefix first).
  JsonArray out;
  for (const auto& [key, value] : entries) {
    const std::string* text = value.if_string();
    if (text == nullptr) continue;
    JsonObject pair;
    pair.append("Key", key);
    pair.append("Value", *text);
    out.emplace_back(std::move(pair));
  }
  return out;
}

}  // namespace stackvet::validation_engine::aws_cli
