// Lifecycle attributes and DynamoDB key schemas, analysed over the
// condition scenarios that can hold.
#include "rego-engine/src/builtins/families.h"
#include "template-model/src/checks/dynamodb.h"

namespace stackvet::rego_engine::builtins {

using template_model::JsonArray;
using template_model::JsonObject;

namespace {

JsonData text_list(const std::vector<std::string>& texts) {
  JsonArray out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

namespace family {

BuiltinResult lifecycle_attribute_status(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(attribute, args[1]);
  auto status = run->queries().lifecycle_attribute_status(id, attribute);
  return Value::object({{Value::string("mayBePresent"), Value::boolean(status.may_be_present)},
                        {Value::string("invalidValue"), Value::string(status.invalid_value.value_or(""))}});
}

BuiltinResult lifecycle_policy_scenarios(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(attribute, args[1]);
  lang::rego::Array out;
  for (const auto& s : run->queries().lifecycle_policy_scenarios(id, attribute)) {
    out.push_back(json_to_rego_value(s.value));
  }
  return Value::array(std::move(out));
}

BuiltinResult dynamodb_scenario_analysis(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  auto analysis = template_model::dynamodb::key_schema_scenario_analysis(run->view(), id);
  JsonArray mismatches;
  for (const auto& m : analysis.attribute_mismatches) {
    JsonObject o;
    o.append("missing", text_list(m.missing));
    o.append("unused", text_list(m.unused));
    mismatches.push_back(std::move(o));
  }
  JsonObject o;
  o.append("attribute_mismatches", std::move(mismatches));
  o.append("explicit_provisioned_missing_throughput", analysis.explicit_provisioned_missing_throughput);
  o.append("default_provisioned_missing_throughput", analysis.default_provisioned_missing_throughput);
  return json_result(o);
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
