// Builds a model from template text for the query tests.
#pragma once

#include <memory>
#include <string_view>

#include "gtest/gtest.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::template_model::model::testing {

inline std::shared_ptr<const SemanticModel> build_model(std::string_view text, ModelBuildOptions options = {}) {
  auto built = SemanticModel::build(text, std::move(options));
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : format_parse_error(built.error()));
  if (!built.ok()) return nullptr;
  return built->model;
}

inline std::unique_ptr<ModelQueries> queries(std::string_view text) {
  auto m = build_model(text);
  if (!m) return nullptr;
  return std::make_unique<ModelQueries>(std::move(m));
}


}  // namespace stackvet::template_model::model::testing
