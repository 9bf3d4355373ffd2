#include "rego-engine/src/engine.h"
#include "rego-engine/src/record_reader.h"

#include <chrono>
#include <iterator>
#include <new>
#include <utility>

#include "absl/strings/str_join.h"
#include "data-source/src/embedded_data.h"
#include "data-source/src/keyed_document.h"
#include "rego-engine/src/builtins/convert.h"
#include "rego-engine/src/builtins/registry.h"
#include "rego-engine/src/data_document.h"
#include "rego-engine/src/eval_context.h"
#include "rego-engine/src/policies.h"
#include "support/src/log.h"
#include "template-model/src/json/reader.h"
#include "validation-engine/src/engine/rule_input.h"
#include "validation-engine/src/engine/rule_output.h"

namespace stackvet::rego_engine {

using lang::rego::Interpreter;
using lang::rego::Value;
using rules::registry::RuleOrigin;
using validation_engine::engine::RuleRegistryEntry;

namespace {

EngineError message(std::string text) { return EngineError::message(std::move(text)); }

// The data document and its region-document cache.
struct DataDocument {
  Value data;
  std::shared_ptr<const builtins::RegionDocumentCache> region_documents;
};

Result<DataDocument, std::string> read_data_document(const schema_validator::overlay::OverlayIndexes& overlay) {
  auto text = data_document::assemble(overlay);
  if (!text.ok()) return Err{std::move(text.error())};
  auto data = Value::from_json(*text);
  if (!data.ok()) return Err{std::move(data.error())};
  auto regions = std::make_shared<const builtins::RegionDocumentCache>(data.value());
  return DataDocument{std::move(data.value()), std::move(regions)};
}

bool plain_data(const schema_validator::overlay::OverlayIndexes& overlay) {
  return overlay.names.empty() && overlay.getatt_attributes.empty() && overlay.getatt_attribute_types.empty() &&
         overlay.primary_identifiers.empty();
}

// Without caller schemas every engine has the same data document, whose
// members (the top-level members of the embedded documents, split at build
// time) are each read when an evaluation first reaches them: once per
// process, shared by every engine and kept for the process (values are
// immutable; the cache is never freed, so its values are not torn down at
// exit either).
class SharedData {
 public:
  static const SharedData& get() {
    static const SharedData* shared = new SharedData();
    return *shared;
  }
  const data_source::KeyedDocument& members() const { return members_; }
  const std::shared_ptr<const builtins::RegionDocumentCache>& region_documents() const { return regions_; }

  Result<Value, std::string> member(std::size_t i) const {
    Slot& slot = slots_[i];
    std::call_once(slot.once, [&] {
      slot.value = read(i);
      if (slot.value.ok()) regions_->add(slot.value.value());
    });
    return slot.value;
  }

 private:
  SharedData()
      : members_(data_source::rego_data_members()),
        regions_(std::make_shared<const builtins::RegionDocumentCache>()),
        slots_(new Slot[members_.size()]) {}

  // The member's value, with the faults a whole reading reports.
  Result<Value, std::string> read(std::size_t i) const {
    const std::string name(members_.name_at(i));
    std::string_view text;
    try {
      text = members_.value_at(i);
    } catch (const data_source::EmbeddedDataError& e) {
      return Err{std::string(e.what())};
    }
    if (auto bad = template_model::json_reader::validate_utf8(text)) {
      return Err{"Embedded JSON data '" + name + "' is not valid UTF-8: " + bad->description()};
    }
    return Value::from_json(text);
  }

  struct Slot {
    std::once_flag once;
    Result<Value, std::string> value = Err{std::string()};
  };
  const data_source::KeyedDocument& members_;
  std::shared_ptr<const builtins::RegionDocumentCache> regions_;
  std::unique_ptr<Slot[]> slots_;
};

// An interpreter with the data document (`read`, or the shared members read
// when an evaluation first reaches them) and, unless `library` is false, the
// policy library; the engine adds the caller's modules and the builtins.
Result<Interpreter, std::string> base_interpreter(const DataDocument* read, bool library) {
  // A standard builtin that rejects its arguments is undefined; a custom
  // builtin's error still fails the query that made the call.
  lang::rego::Options options;
  options.strict_builtin_errors = false;
  Interpreter rego(options);
  rego.set_print_hook([](std::string_view line) { log::info(kPrintTarget, "{}", line); });
  if (read) {
    if (auto added = rego.add_data(read->data); !added.ok()) return Err{std::move(added.error())};
  } else {
    const SharedData& shared = SharedData::get();
    for (std::size_t i = 0; i < shared.members().size(); ++i) {
      auto added = rego.add_lazy_data(std::string(shared.members().name_at(i)), [&shared, i] { return shared.member(i); });
      if (!added.ok()) return Err{std::move(added.error())};
    }
  }
  if (library && !policies::BUILT_IN_POLICIES.empty()) {
    std::vector<std::pair<std::string, std::string>> modules;
    modules.reserve(policies::BUILT_IN_POLICIES.size());
    for (const auto& m : policies::BUILT_IN_POLICIES) modules.emplace_back(m.path, m.source);
    if (auto added = rego.add_modules(modules); !added.ok()) return Err{std::move(added.error())};
  }
  return rego;
}

// Without caller schemas the base interpreters are the same for every
// engine: each is built once per process and copied (a copy shares the
// compiled modules and the data).
Result<Interpreter, std::string> shared_base_interpreter(bool library) {
  if (library) {
    static const Result<Interpreter, std::string> with_library = base_interpreter(nullptr, true);
    return with_library;
  }
  static const Result<Interpreter, std::string> without_library = base_interpreter(nullptr, false);
  return without_library;
}

constexpr std::uint64_t kPolicyBaseSteps = 5'000'000;
constexpr std::uint64_t kPolicyStepsPerNode = 16;
constexpr std::uint64_t kPolicyMaxSteps = 100'000'000;

std::size_t count_nodes(const template_model::JsonData& root) {
  std::size_t count = 0;
  std::vector<const template_model::JsonData*> stack{&root};
  while (!stack.empty()) {
    const template_model::JsonData* v = stack.back();
    stack.pop_back();
    ++count;
    if (const auto* a = v->if_array()) {
      for (const auto& item : *a) stack.push_back(&item);
    } else if (const auto* o = v->if_object()) {
      for (const auto& m : *o) stack.push_back(&m.value);
    }
  }
  return count;
}

std::vector<std::string> split_query(std::string_view query) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = query.find('.', start);
    parts.emplace_back(query.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The limit a failure for want of memory ran into: the size of a string or
// of a value when its error names one, else the memory of the evaluation.
std::uint64_t memory_limit(const lang::rego::EvalLimits& limits, const EngineError& error) {
  const std::string text = error.display();
  if (text.find("(max_string_bytes = ") != std::string::npos) return limits.max_string_bytes;
  if (text.find("(max_value_elements = ") != std::string::npos) return limits.max_value_elements;
  return limits.max_memory_bytes;
}

}  // namespace

std::uint64_t policy_step_budget(std::size_t input_nodes) {
  const std::uint64_t nodes = input_nodes;
  if (nodes > (kPolicyMaxSteps - kPolicyBaseSteps) / kPolicyStepsPerNode) return kPolicyMaxSteps;
  return kPolicyBaseSteps + kPolicyStepsPerNode * nodes;
}

Result<std::shared_ptr<const RegoEngine>, EngineError> RegoEngine::create(
    EngineConfig config, const schema_validator::SchemaValidator& validator) {
  return build(std::move(config), validator, false);
}

Result<std::shared_ptr<const RegoEngine>, EngineError> RegoEngine::new_external(
    EngineConfig config, const schema_validator::SchemaValidator& validator) {
  return build(std::move(config), validator, true);
}

Result<std::shared_ptr<const RegoEngine>, EngineError> RegoEngine::build(
    EngineConfig config, const schema_validator::SchemaValidator& validator, bool builtins_disabled) {
  const auto start = std::chrono::steady_clock::now();
  auto metadata = validator.schema_metadata();
  if (!metadata.ok()) return Err{message(metadata.error().display())};

  std::shared_ptr<RegoEngine> engine(new RegoEngine());
  engine->builtins_disabled_ = builtins_disabled;
  const auto& overlay = validator.overlay_indexes();
  DataDocument data;
  Result<Interpreter, std::string> base = Err{std::string()};
  if (plain_data(overlay)) {
    data.region_documents = SharedData::get().region_documents();
    base = shared_base_interpreter(!builtins_disabled);
  } else {
    auto read = read_data_document(overlay);
    if (!read.ok()) return Err{message(read.error())};
    data = std::move(read).value();
    base = base_interpreter(&data, !builtins_disabled);
  }
  if (!base.ok()) return Err{message(base.error())};
  engine->interpreter_ = base.value();
  Interpreter& rego = engine->interpreter_;
  if (!builtins_disabled) engine->handwritten_rules_ = policies::BUILT_IN_POLICIES.size();
  log::debug(kLogTarget, "Loaded {} data files, {} handwritten rules", data_document::kDataDocumentCount,
             engine->handwritten_rules_);

  auto guard = validation_engine::guard::compile_guard_sources(config.guard_rules);
  if (!guard.ok()) return Err{message(std::move(guard).error())};
  engine->guard_rule_set_ = std::move(guard).value();

  if (!config.custom_rules.empty()) {
    std::vector<std::pair<std::string, std::string>> modules;
    modules.reserve(config.custom_rules.size());
    for (const auto& source : config.custom_rules) modules.emplace_back(source.name, source.content);
    if (auto added = rego.add_modules(modules); !added.ok()) return Err{message(std::move(added.error()))};
    for (const auto& source : config.custom_rules) {
      auto package = rego.module_package(source.name);
      if (!package) continue;
      CustomPackage custom;
      custom.query = "data." + absl::StrJoin(*package, ".") + ".violation";
      custom.parts.push_back("data");
      custom.parts.insert(custom.parts.end(), package->begin(), package->end());
      custom.parts.push_back("violation");
      bool known = false;
      for (const auto& p : engine->custom_packages_) known = known || p.parts == custom.parts;
      if (known) continue;
      if (!rego.has_rule(custom.parts)) {
        return Err{message("Rego module '" + source.name + "' declares package '" + absl::StrJoin(*package, ".") +
                           "', which defines no 'violation' rule")};
      }
      engine->custom_packages_.push_back(std::move(custom));
    }
  }

  auto getatt = overlay.merged_getatt_data();
  if (!getatt.ok()) return Err{message(getatt.error().display())};
  auto registered = builtins::register_builtins(rego, {.schema_metadata = std::move(metadata.value()),
                                                       .getatt = std::move(getatt.value()),
                                                       .data = data.data,
                                                       .region_documents = data.region_documents});
  if (!registered.ok()) return Err{message(std::move(registered.error()))};

  if (!builtins_disabled) {
    for (std::string_view query : CORE_QUERIES) {
      if (rego.has_rule(split_query(query))) engine->core_queries_.push_back(query);
    }
    engine->rule_registry_ = validation_engine::engine::builtin_rule_registry();
    for (const std::string& id : policies::rules_of_missing_modules()) engine->rule_registry_.erase(id);
  }

  // Warm-up: the first query compiles the query machinery; its outcome does not matter.
  (void)rego.eval_query("true");

  log::info(kLogTarget, "RegoEngine initialized: {} handwritten rules, {} data files, {} registry + {} Guard metadata entries",
            engine->handwritten_rules_, data_document::kDataDocumentCount, engine->rule_registry_.size(),
            engine->guard_rule_set_ ? engine->guard_rule_set_->metadata.size() : 0);
  engine->engine_init_ = PhaseMetric::since(start);
  return std::shared_ptr<const RegoEngine>(std::move(engine));
}

std::optional<RegoEngine::QueryFailure> RegoEngine::evaluate_query(const Interpreter& run, std::string_view query,
                                                                   const std::vector<std::string>& parts,
                                                                   std::string_view category, const ModelHandle& model,
                                                                   std::optional<RuleOrigin> origin,
                                                                   std::vector<Finding>& findings) const {
  auto value = run.eval_rule(parts);
  // The process running out of memory is no error of the package: the
  // callers treat it as they treat a failed allocation of their own.
  if (!value.ok() && value.error().find(lang::rego::kOutOfMemoryError) != std::string::npos) throw std::bad_alloc();
  if (!value.ok()) {
    return QueryFailure{message(std::string(category) + " rule package '" + std::string(query) +
                                "' failed to evaluate: " + value.error()),
                        lang::rego::limit_reached(value.error())};
  }
  const Value& output = value.value();
  if (output.is_array() || output.is_set()) {
    // Record by record: the whole output is never held in its JSON form.
    // A built-in record of the usual shape is read in place; any other
    // record through its JSON form.
    std::optional<std::string> malformed;
    auto error = builtins::rego_value_json_check(output);
    if (!error) {
      for (const Value& record : output.items()) {
        if (!origin && read_builtin_record(record, *model, findings)) continue;
        malformed = validation_engine::engine::parse_rule_record(builtins::rego_part_to_json(record, 1), *model,
                                                                 findings, origin);
        if (malformed) break;
      }
    }
    if (error) {
      return QueryFailure{message(std::string(category) + " rule package '" + std::string(query) +
                                  "' produced a result that could not be serialized to JSON: " + *error)};
    }
    if (malformed) return QueryFailure{message(std::move(*malformed))};
    return std::nullopt;
  }
  auto json = builtins::rego_value_to_json(output);
  if (!json.ok()) {
    return QueryFailure{message(std::string(category) + " rule package '" + std::string(query) +
                                "' produced a result that could not be serialized to JSON: " + json.error())};
  }
  if (auto error = validation_engine::engine::parse_rule_output(json.value(), *model, findings, origin)) {
    return QueryFailure{message(std::move(*error))};
  }
  return std::nullopt;
}

Result<std::vector<Finding>, EngineError> RegoEngine::evaluate(const ModelHandle& model,
                                                              const ValidationOptions& options) const {
  auto skipped = std::make_shared<eval_context::SkippedRules>();
  for (const auto& [id, entry] : rule_registry_) {
    std::optional<std::string_view> category;
    if (entry.category) category = *entry.category;
    if (options.filters.skips_rule(id, category, entry.severity, options.strict, options.severity_level)) {
      skipped->insert(id);
    }
  }
  eval_context::ScopedContext scope({.region = options.pseudo_parameter_overrides.region,
                                     .model = model,
                                     .skipped_rules = std::move(skipped),
                                     .checks = nullptr});

  Interpreter run = interpreter_.clone();
  std::size_t input_nodes = 0;
  {
    // The JSON form of the rule input document goes as it is converted (its
    // texts moved into the converted form, its parts released): both would
    // otherwise be held whole. Without caller packages it holds the records
    // the built-in rules read; the step allowance counts the whole document.
    std::size_t left_out = 0;
    auto input = validation_engine::engine::model_to_rule_input(
        *model,
        custom_packages_.empty() ? validation_engine::engine::RuleInputRecords::BuiltInRules
                                 : validation_engine::engine::RuleInputRecords::All,
        &left_out);
    if (!input.ok()) return Err{std::move(input).error()};
    input_nodes = count_nodes(input.value()) + left_out;
    run.set_input(builtins::json_to_rego_value(std::move(input.value())));
  }

  std::vector<Finding> findings;
  if (!builtins_disabled_ && !options.disable_builtin_rules) {
    const std::uint64_t steps = policy_budget_(input_nodes);
    run.set_step_budget(steps);
    for (std::string_view query : core_queries_) {
      const std::size_t kept = findings.size();
      std::optional<QueryFailure> failure;
      try {
        failure = evaluate_query(run, query, split_query(query), "Core", model, std::nullopt, findings);
      } catch (const std::bad_alloc&) {
        // The package adds none of its records.
        findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kept), findings.end());
        failure = QueryFailure{message(std::string(lang::rego::kOutOfMemoryError)), lang::rego::LimitReached::Memory};
      }
      if (!failure) continue;
      switch (failure->limit) {
        case lang::rego::LimitReached::Steps:
          model->record_budget(template_model::BudgetKind::PolicyEvaluationSteps, steps);
          break;
        case lang::rego::LimitReached::Memory:
          model->record_budget(template_model::BudgetKind::PolicyEvaluationMemory,
                               run.options().limits.max_memory_bytes);
          break;
        case lang::rego::LimitReached::None:
        case lang::rego::LimitReached::Depth:
          return Err{std::move(failure->error)};
      }
      log::info(kLogTarget, "{}; its findings are omitted", failure->error.display());
    }
    run.set_step_budget(interpreter_.options().limits.max_steps);
  }
  // A caller package that runs out of a limit adds none of its records and
  // records the limit's budget; one that fails otherwise ends the run.
  const lang::rego::EvalLimits& limits = interpreter_.options().limits;
  for (const CustomPackage& package : custom_packages_) {
    const std::size_t kept = findings.size();
    std::optional<QueryFailure> failure;
    try {
      failure = evaluate_query(run, package.query, package.parts, "Custom", model, RuleOrigin::Custom, findings);
    } catch (const std::bad_alloc&) {
      failure = QueryFailure{message("Custom rule package '" + package.query +
                                     "' failed to evaluate: " + std::string(lang::rego::kOutOfMemoryError)),
                             lang::rego::LimitReached::Memory};
    }
    if (!failure) continue;
    switch (failure->limit) {
      case lang::rego::LimitReached::None: return Err{std::move(failure->error)};
      case lang::rego::LimitReached::Steps:
        model->record_budget(template_model::BudgetKind::CustomRuleSteps, limits.max_steps);
        break;
      case lang::rego::LimitReached::Memory:
        model->record_budget(template_model::BudgetKind::CustomRuleMemory, memory_limit(limits, failure->error));
        break;
      case lang::rego::LimitReached::Depth:
        model->record_budget(template_model::BudgetKind::CustomRuleDepth, limits.max_depth);
        break;
    }
    findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kept), findings.end());
    log::info(kLogTarget, "{}; its findings are omitted", failure->error.display());
  }

  if (guard_rule_set_) {
    auto guard = validation_engine::guard::run_guard_checks(*guard_rule_set_, *model);
    if (!guard.ok()) return Err{std::move(guard).error()};
    std::move(guard->begin(), guard->end(), std::back_inserter(findings));
  }

  if (!custom_packages_.empty()) {
    std::lock_guard<std::mutex> lock(custom_rule_metadata_mutex_);
    for (const Finding& f : findings) {
      if (f.origin != RuleOrigin::Custom || custom_rule_metadata_.contains(f.rule_id)) continue;
      custom_rule_metadata_.emplace(f.rule_id, RuleRegistryEntry{
                                                   .description = f.message,
                                                   .category = f.category,
                                                   .severity = f.severity,
                                                   .origin = RuleOrigin::Custom,
                                               });
    }
  }
  return findings;
}

RuleMap RegoEngine::external_rule_metadata() const {
  RuleMap out;
  if (guard_rule_set_) out = guard_rule_set_->metadata;
  if (!custom_packages_.empty()) {
    std::lock_guard<std::mutex> lock(custom_rule_metadata_mutex_);
    for (const auto& [id, entry] : custom_rule_metadata_) out.insert_or_assign(id, entry);
  }
  return out;
}

std::vector<rules::registry::RuleInfo> RegoEngine::list_rules() const {
  return validation_engine::engine::collect_rule_infos(rule_registry_, external_rule_metadata());
}

}  // namespace stackvet::rego_engine
