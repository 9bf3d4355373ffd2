// The value check: one property value of a resource against its property
// schema, one scenario value at a time, then its object members, declared
// properties and list items with the schemas that apply there.
//
//   check_value(cx, findings, "Fn", "AWS::Lambda::Function", "Properties.Timeout",
//               *store::resolve_ref(prop, schema.definitions), schema.definitions);
//
// The walk into properties and items uses an explicit work list and only
// visits paths that hold a value, so neither deep templates nor schemas
// whose items refer to themselves can exhaust the stack or loop.
#pragma once

#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

// `schema` has its reference resolved already.
void check_value(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                 std::string_view resource_type, std::string_view path, const PropSchema& schema,
                 const Definitions& definitions);

// A value read at a path: either one of the model's own values, referred
// to without a copy, or one made for the read (a navigated value, shared with
// the model's queries) and held here.
class ValueAt {
 public:
  ValueAt() = default;
  explicit ValueAt(const ResolvedValue* model_value) : model_value_(model_value) {}
  explicit ValueAt(std::shared_ptr<const ResolvedValue> made) : made_(std::move(made)) {}

  const ResolvedValue* get() const { return made_ ? made_.get() : model_value_; }
  explicit operator bool() const { return get() != nullptr; }
  const ResolvedValue& operator*() const { return *get(); }
  const ResolvedValue* operator->() const { return get(); }
  // A part of the value, kept alive as long as the value is.
  std::shared_ptr<const ResolvedValue> share(const ResolvedValue* part) const {
    return made_ ? std::shared_ptr<const ResolvedValue>(made_, part)
                 : std::shared_ptr<const ResolvedValue>(std::shared_ptr<void>(), part);
  }

 private:
  const ResolvedValue* model_value_ = nullptr;
  std::shared_ptr<const ResolvedValue> made_;
};

// The value at a path: the model's navigation, else the top-level property.
ValueAt value_at(const CheckContext& cx, std::string_view logical_id, std::string_view path);

// Appends the scenario values of a resolved value under `start`: Fn::If
// branches and AllowedValues alternatives expanded, references and dynamic
// values left out. At most the bytes one value's scenarios may take
// (scenarioValueBytes, drawn from the model's total) are built: false when
// they ran out, and `out` holds the first scenarios.
bool expand_value_scenarios(const template_model::model::ModelQueries& queries, const ResolvedValue& value,
                            const ConditionScenario& start, ScenarioValues& out);
// The same, keeping each leaf as a resolved value.
bool expand_resolved_scenarios(const template_model::model::ModelQueries& queries, const ResolvedValue& value,
                               const ConditionScenario& start, std::vector<ResolvedScenario>& out);

// F3003 for the scenarios under which the present property "{object}.{name}" is null.
void report_null_required_property(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                                   std::string_view object_path, std::string_view name);
// F3021 / F3020 of a branch's dependentRequired / dependentExcluded over the
// present names; F3021 also for a requiredOr group of the branch, none of
// whose members is given where the deciding property `trigger` is.
void report_dependency(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                       const std::vector<std::string>& present, const PropSchema& branch, std::string_view path,
                       const std::optional<std::string>& trigger = std::nullopt);
// The same per element of the list at `array_path`, with fixes for F3021.
void check_dependent_properties(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                                std::string_view array_path, const PropSchema& items);

bool is_intrinsic_key(std::string_view key);

// The schema declared at a dotted path below `properties` (exact names, then
// the first pattern-named entry in name order that matches); nothing below
// a list index.
std::optional<PropSchema> lookup_property_schema(std::string_view path, const store::PropMap& properties,
                                                 const Definitions& definitions);

}  // namespace stackvet::schema_validator::validate
