// Ref targets: loop variables, pseudo parameters, parameters and resources.
#include <fmt/format.h>

#include "template-model/src/resolver/resolver.h"
#include "template-model/src/resolver/resolver_internal.h"

namespace stackvet::template_model::resolver {

std::optional<ResolvedValue> Resolver::resolve_ref_name(std::string_view name, SourceSpan span) {
  constexpr std::string_view kConditionPrefix = "Condition:";
  if (name.size() >= kConditionPrefix.size() && name.substr(0, kConditionPrefix.size()) == kConditionPrefix)
    return ResolvedValue::dynamic(fmt::format("condition reference: {}", name.substr(kConditionPrefix.size())));

  std::string key(name);
  if (auto it = foreach_bindings.find(key); it != foreach_bindings.end()) return it->second;

  if (is_pseudo_parameter(name)) {
    set_value_source_if_absent("Intrinsic/Ref");
    if (name == "AWS::NoValue") return ResolvedValue::concrete(JsonData());
    return ResolvedValue::concrete(JsonData(pseudo_overrides.value_of(name).value_or(std::string())));
  }

  auto param = parameters.find(key);
  if (param != parameters.end()) {
    const ParameterInfo& info = param->second;
    push_ref_edge(key, span);
    if (auto ov = parameter_overrides.find(key); ov != parameter_overrides.end()) {
      set_value_source(fmt::format("Parameters/{}/Override", key));
      return ResolvedValue::concrete(typed_parameter_value(ov->second, info.param_type));
    }
    if (info.allowed_values) {
      set_value_source(fmt::format("Parameters/{}/AllowedValues", key));
      return Enum{allowed_value_variants(*info.allowed_values)};
    }
    if (info.default_value) {
      set_value_source(fmt::format("Parameters/{}/Default", key));
      return ResolvedValue::concrete(typed_parameter_value(*info.default_value, info.param_type));
    }
    set_value_source(fmt::format("Parameters/{}", key));
    return ResolvedValue::typed_dynamic(fmt::format("parameter {} value unknown", key), info.param_type);
  }

  if (resource_ids.contains(key)) {
    push_ref_edge(key, span);
    return ResolvedValue::reference(std::move(key), RefKind::ref());
  }
  return std::nullopt;
}

}  // namespace stackvet::template_model::resolver
