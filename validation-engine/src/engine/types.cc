#include "validation-engine/src/engine/types.h"

#include "template-model/src/model/model.h"

namespace stackvet::validation_engine::engine {

std::string EngineError::display() const {
  if (const auto* text = std::get_if<std::string>(&error)) return *text;
  return template_model::model::format_parse_error(std::get<template_model::parser::ParseError>(error));
}

}  // namespace stackvet::validation_engine::engine
