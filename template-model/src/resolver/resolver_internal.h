// Helpers shared by the resolver's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/resolver/resolver.h"

namespace stackvet::template_model::resolver {

// One of the eight pseudo-parameter names (AWS::NoValue included).
bool is_pseudo_parameter(std::string_view name);

// Fn::Sub; the value source is already recorded.
ResolvedValue resolve_sub(Resolver& resolver, const ir::Intrinsic::Sub& call, SourceSpan span);

// Fn::Join of resolved arguments.
ResolvedValue join_resolved(Resolver& resolver, const ResolvedValue& delimiter, ResolvedValue& list);
// The values of an Fn::Sub's variable map, in map order (none without a map),
// and the Fn::Sub of them.
std::vector<ResolvedValue> resolve_sub_map_values(Resolver& resolver, const ir::Intrinsic::Sub& call);
ResolvedValue sub_of_map_values(Resolver& resolver, const ir::Intrinsic::Sub& call, SourceSpan span,
                                std::vector<ResolvedValue> map_values);

// The text a value contributes to an Fn::Sub or Fn::ForEach key: a string
// as itself, another concrete value as its compact JSON text.
std::string concrete_text(const JsonData& value);

}  // namespace stackvet::template_model::resolver
