// The rule input document: the semantic model's diagnostic view as one JSON
// value with lower camelCase keys, plus the template body size under
// "template"."bodySize" and what rules judge that the view leaves out: a
// null value for each output without Value; each Ref to AWS::StackName
// inside Fn::ImportValue among the "edges" (and its resource's
// "outgoingRefs"); each Fn::Select of a resource with a negative literal
// index among the resource's "outgoingRefs" (kind "Select", its "index", an
// empty target). Built once per engine evaluation and shared read-only by
// every rule of that evaluation.
//
//   auto doc = engine::model_to_rule_input(*model);
//   if (!doc.ok()) return Err{std::move(doc).error()};
//   const JsonData* resources = doc->get("resources");
#pragma once

#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::validation_engine::engine {

// Fails only on an internal fault while the document is written, with
// "Failed to serialize the semantic model for rule evaluation: {}".
Result<template_model::JsonData, EngineError> model_to_rule_input(const template_model::model::SemanticModel& model);

// Which records the document holds: all of them (what caller rules may
// read), or those the built-in rules read: no resource's "incomingRefs", no
// DependsOn entry among the "edges" and "outgoingRefs" (the built-in rules
// read a resource's DependsOn from its "dependsOn" list) and no
// "resolutionSources" (none reads them). A template can list very many
// DependsOn entries, and has a resolution source per resolved value.
enum class RuleInputRecords { All, BuiltInRules };

// As above; `left_out_nodes`, when given, gets the number of JSON values the
// records left out would have made (so that an allowance sized by the
// document's values stays the same).
Result<template_model::JsonData, EngineError> model_to_rule_input(const template_model::model::SemanticModel& model,
                                                                  RuleInputRecords records,
                                                                  std::size_t* left_out_nodes = nullptr);

}  // namespace stackvet::validation_engine::engine
