// What every builtin body shares: its signature, the captured state, the
// run it belongs to and the argument readers.
//
//   BuiltinResult resolve(const Args& args, const State&) {
//     auto run = current_run();
//     if (!run) return Value();                 // no evaluation on this thread: undefined
//     SV_TRY_STRING(id, args[0]);               // "not a string"
//     SV_TRY_STRING(path, args[1]);
//     auto value = run->queries().property_value(id, path);
//     ...
//   }
//
// A Run holds the model and the run's check view for the length of the
// call; they are let go when it goes out of scope, on every path. Queries
// go through the model's own memo caches; the template checks through the
// run's check view.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "lang/rego/src/value.h"
#include "rego-engine/src/builtins/artifact_counts.h"
#include "rego-engine/src/builtins/convert.h"
#include "rego-engine/src/builtins/region_documents.h"
#include "rego-engine/src/eval_context.h"
#include "schema-validator/src/store/getatt_metadata.h"
#include "support/src/result.h"

namespace stackvet::rego_engine::builtins {

using Args = std::vector<Value>;
using BuiltinResult = Result<Value, std::string>;
using template_model::model::ModelCheckView;
using template_model::model::ModelQueries;
using template_model::model::SemanticModel;

// Name lists of the schemas as interpreter arrays, made at their first use
// and kept for the engine (the schemas do not change; at most one list per
// list of the schema metadata). Known by the address of the list.
class SchemaNameLists {
 public:
  Value of(const std::vector<std::string>& names) const;

 private:
  mutable std::mutex mutex_;
  mutable absl::flat_hash_map<const void*, Value> lists_;
};

// State captured at registration and shared by the engine's callables.
struct State {
  std::shared_ptr<const schema_validator::store::SchemaMetadataTable> schema_metadata;
  std::shared_ptr<const SchemaNameLists> schema_name_lists = std::make_shared<const SchemaNameLists>();
  std::shared_ptr<const schema_validator::store::GetattData> getatt;
  std::shared_ptr<const ArtifactCountTable> artifact_counts;
  // The region-scoped documents of the engine's data document.
  std::shared_ptr<const RegionDocumentCache> region_documents;
};

using Body = BuiltinResult (*)(const Args& args, const State& state);

// The running evaluation of this thread, held for one builtin call.
struct Run {
  std::shared_ptr<const SemanticModel> model;
  std::shared_ptr<const ModelCheckView> checks;
  // The run's memo, owned by its evaluation context.
  eval_context::RunMemo* memo = nullptr;

  const SemanticModel& m() const { return *model; }
  const ModelQueries& queries() const { return model->queries(); }
  const ModelCheckView& view() const { return *checks; }
};

// Hash-map lookups with a std::string_view key.
inline absl::string_view key_of(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The innermost evaluation context of this thread as a Run; none without one.
inline std::optional<Run> current_run() {
  const eval_context::RegoEvalContext* c = eval_context::innermost();
  if (!c || !c->model || !c->checks) return std::nullopt;
  return Run{c->model, c->checks, eval_context::innermost_memo()};
}

// Reads a string argument or returns the accessor's error ("not a string").
#define SV_TRY_STRING(name, value_expr)                         \
  auto name##_read = (value_expr).as_string();                  \
  if (!name##_read.ok()) return Err{std::move(name##_read.error())}; \
  std::string_view name = name##_read.value()

// The JSON form of a value or the call's error.
#define SV_TRY_JSON(name, value_expr)                             \
  auto name##_read = rego_value_to_json(value_expr);              \
  if (!name##_read.ok()) return Err{std::move(name##_read.error())}; \
  const JsonData& name = name##_read.value()

// Reads an array of strings ("not an array", then "not a string").
Result<std::vector<std::string>, std::string> read_string_array(const Value& value);

// Conversion of a JSON value built by a body into the call's result.
inline BuiltinResult json_result(const JsonData& value) { return json_to_rego_value(value); }

}  // namespace stackvet::rego_engine::builtins
