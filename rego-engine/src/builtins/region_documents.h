// The region-scoped value documents of an engine's data document, read into
// JSON once and kept with their allowed sets per region.
//
// Policies hand a whole document (data.aws_ec2_instance_instancetype_enum,
// about a megabyte) to the region builtins on every call. The cache knows the
// data document's members by identity (their shared payload), so a call with
// one of them reads no document again; any other value is read per call.
//
//   RegionDocumentCache cache(data);                        // at engine construction
//   if (const RegionDocument* d = cache.find(arg)) d->allowed_for("us-east-1");
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "lang/rego/src/value.h"
#include "template-model/src/checks/region_enum.h"
#include "template-model/src/json/data.h"

namespace stackvet::rego_engine::builtins {

class RegionDocument {
 public:
  explicit RegionDocument(lang::rego::Value document) : document_(std::move(document)) {}

  // The document's JSON form, converted on first use.
  const template_model::JsonData& json() const;
  // region_enum::allowed_for_region of the document, computed once per region
  // that the document names (nothing is kept for any other region).
  const std::optional<template_model::region_enum::AllowedSet>& allowed_for(
      std::optional<std::string_view> region) const;

 private:
  lang::rego::Value document_;
  mutable std::once_flag json_once_;
  mutable std::unique_ptr<template_model::JsonData> json_;
  mutable std::mutex allowed_mutex_;
  mutable std::map<std::optional<std::string>, std::optional<template_model::region_enum::AllowedSet>, std::less<>>
      allowed_;
};

class RegionDocumentCache {
 public:
  RegionDocumentCache() = default;
  // Every object member of the data document.
  explicit RegionDocumentCache(const lang::rego::Value& data);

  // Adds one member of the data document (one made after the cache, when
  // an evaluation first reaches it); other values are ignored.
  void add(const lang::rego::Value& document) const;

  // The cached document that shares the value's payload; null for any other value.
  const RegionDocument* find(const lang::rego::Value& document) const;

 private:
  mutable std::shared_mutex mutex_;
  mutable absl::flat_hash_map<const void*, std::unique_ptr<RegionDocument>> documents_;
};

}  // namespace stackvet::rego_engine::builtins
