#include "rego-engine/src/builtins/region_documents.h"

#include <stdexcept>

#include "rego-engine/src/builtins/convert.h"

namespace stackvet::rego_engine::builtins {

const template_model::JsonData& RegionDocument::json() const {
  std::call_once(json_once_, [this] {
    auto converted = rego_value_to_json(document_);
    if (!converted.ok()) throw std::runtime_error(converted.error());
    json_ = std::make_unique<template_model::JsonData>(std::move(converted.value()));
  });
  return *json_;
}

const std::optional<template_model::region_enum::AllowedSet>& RegionDocument::allowed_for(
    std::optional<std::string_view> region) const {
  const template_model::JsonData& doc = json();
  // A region the document does not name has no set. Only the regions it
  // names are remembered, so that the regions callers pass (any texts) do
  // not grow what the document keeps.
  static const std::optional<template_model::region_enum::AllowedSet> kNoSet;
  if (region && doc.get(*region) == nullptr) return kNoSet;
  std::optional<std::string> key = region ? std::optional<std::string>(std::string(*region)) : std::nullopt;
  {
    std::lock_guard<std::mutex> lock(allowed_mutex_);
    if (auto it = allowed_.find(key); it != allowed_.end()) return it->second;
  }
  auto computed = template_model::region_enum::allowed_for_region(doc, region);
  std::lock_guard<std::mutex> lock(allowed_mutex_);
  // The first stored set stays (another thread may have stored one meanwhile).
  return allowed_.emplace(std::move(key), std::move(computed)).first->second;
}

RegionDocumentCache::RegionDocumentCache(const lang::rego::Value& data) {
  if (!data.is_object()) return;
  for (const auto& [key, member] : data.entries()) {
    if (!member.is_object()) continue;
    documents_.emplace(static_cast<const void*>(&member.entries()), std::make_unique<RegionDocument>(member));
  }
}

void RegionDocumentCache::add(const lang::rego::Value& document) const {
  if (!document.is_object()) return;
  std::unique_lock lock(mutex_);
  documents_.try_emplace(static_cast<const void*>(&document.entries()), std::make_unique<RegionDocument>(document));
}

const RegionDocument* RegionDocumentCache::find(const lang::rego::Value& document) const {
  if (!document.is_object()) return nullptr;
  std::shared_lock lock(mutex_);
  auto it = documents_.find(static_cast<const void*>(&document.entries()));
  return it == documents_.end() ? nullptr : it->second.get();
}

}  // namespace stackvet::rego_engine::builtins
