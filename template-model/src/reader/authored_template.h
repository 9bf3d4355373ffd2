// The authored view of a template: an arena node turned back into the JSON
// value its author wrote, every intrinsic call as a one-key object in its
// long form ({"Fn::Join": [...]}, {"Condition": "IsProd"}), before any
// resolution. Built new on every call; shares nothing with the arena.
//
//   JsonData resources = authored_template::node_to_value(t.arena, t.resources);
#pragma once

#include <vector>

#include "template-model/src/reader/ir.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::authored_template {

// NULL_REF and non-finite floats give null; a reference beyond the arena
// gives null after the arena's out-of-range warning. Walks with an explicit
// stack, so deeply nested values are safe.
JsonData node_to_value(const ir::IrArena& arena, ir::NodeRef node);
// Entries in order; a repeated key keeps its first position and takes the
// later value.
JsonObject collect_object(const ir::IrArena& arena, const ir::IrMembers& entries);
JsonArray nodes_to_array(const ir::IrArena& arena, const std::vector<ir::NodeRef>& nodes);

}  // namespace stackvet::template_model::authored_template
