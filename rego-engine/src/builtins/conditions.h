// Reading condition assignment objects ({condition name: truth value}).
#pragma once

#include <vector>

#include "lang/rego/src/value.h"
#include "template-model/src/conditions/model.h"

namespace stackvet::rego_engine::builtins {

// The entries of an object whose key is a string and whose value a boolean,
// in the interpreter's key order; anything that is not an object reads as
// no assignment.
std::vector<template_model::conditions::ConditionAssignment> read_condition_assignments(const lang::rego::Value& value);

}  // namespace stackvet::rego_engine::builtins
