#include "validation-engine/src/engine/rule_input.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "template-model/src/model/diagnostic_model.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::validation_engine::engine {

using template_model::JsonData;
using template_model::JsonObject;

namespace {

// Non-finite numbers have no JSON form: they become null, as the writer
// writes them. Walked with an explicit stack.
void null_non_finite(JsonData& root) {
  std::vector<JsonData*> stack{&root};
  while (!stack.empty()) {
    JsonData* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case JsonData::Kind::Float:
        if (!std::isfinite(v->as_float())) *v = JsonData(nullptr);
        break;
      case JsonData::Kind::Array:
        for (JsonData& item : v->as_array()) stack.push_back(&item);
        break;
      case JsonData::Kind::Object:
        for (auto& member : v->as_object()) stack.push_back(&member.value);
        break;
      default: break;
    }
  }
}

JsonData build_document(const template_model::model::SemanticModel& model) {
  JsonData doc = template_model::diagnostic_model::to_json(model.queries().to_diagnostic_model());
  if (JsonData* tmpl = doc.get("template"); tmpl != nullptr && tmpl->is_object())
    tmpl->as_object().append("bodySize", JsonData(static_cast<unsigned long long>(model.body_size)));
  null_non_finite(doc);
  return doc;
}

}  // namespace

Result<JsonData, EngineError> model_to_rule_input(const template_model::model::SemanticModel& model) {
  try {
    return build_document(model);
  } catch (const std::exception& e) {
    return Err{EngineError::message(
        fmt::format("Failed to serialize the semantic model for rule evaluation: {}", e.what()))};
  }
}

}  // namespace stackvet::validation_engine::engine
