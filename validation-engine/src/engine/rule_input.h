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

}  // namespace stackvet::validation_engine::engine
