// Writes the validation reports of a fixed set of templates as text, so that
// two builds can be compared byte for byte:
//
//   report_dump [--engines=cel,none,rego] OUT.txt [CORPUS_DIR]
//
// Every template of the corpus folder (default: the shared corpus beside the
// checkout) and the benchmark templates are validated through
// validate_template with each engine named (default: the CEL engine with its
// built-in rules, and an engine without rules; `rego` adds the Rego engine
// with its policy library), each once without a region and once with the
// region us-west-1; each report is projected at the Detailed level and
// written with every field but the timings.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/model/benchmark_templates.h"
#include "cel-engine/src/engine.h"
#include "diagnostics/src/output.h"
#include "rego-engine/src/engine.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/tests/corpus_files.h"
#include "template-model/src/json/writer.h"
#include "validation-engine/src/engine/pipeline.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/tests/fake_engine.h"

namespace {

using namespace stackvet;
using diagnostics::output::Diagnostic;
using diagnostics::output::ValidationReport;
using validation_engine::engine::ValidationOptions;

// Appends one field as " name=value" and keeps absent and present values apart: with name "l0", a
// value of 12 gives " l0=12" and an empty optional gives " l0=-". The field is written even when
// it is absent, so a value that appears or disappears between two builds shows up as a changed
// line.
template <class T>
void opt(std::string& out, const char* name, const std::optional<T>& v) {
  out += ' ';
  out += name;
  out += '=';
  if (!v) {
    out += '-';
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Strings go out as JSON strings, so a present "-" keeps its quotes and cannot be mistaken for
    // the bare dash of an absent value, and a line break in the text is escaped instead of
    // splitting the record.
    template_model::write_json_string(out, *v);
  } else {
    out += std::to_string(*v);
  }
}

// Gives start and end as line:column pairs, for example " span=3:5-3:20", or a dash when there is
// no location.
void span(std::string& out, const std::optional<template_model::SourceSpan>& s) {
  if (!s) {
    out += " span=-";
    return;
  }
  out += " span=" + std::to_string(s->start_line) + ":" + std::to_string(s->start_column) + "-" +
         std::to_string(s->end_line) + ":" + std::to_string(s->end_column);
}

// Appends one diagnostic as an indented record. Enums are written as their integer values, so
// renumbering an enum changes the dump even if the findings stay the same. Fields passed to opt
// always leave a mark, while the entity, scenario, phase and context blocks are left out entirely
// when absent.
void write_diagnostic(std::string& out, const Diagnostic& d) {
  out += "  ";
  out += d.rule_id;
  out += " sev=" + std::to_string(static_cast<int>(d.severity));
  out += " src=" + std::to_string(static_cast<int>(d.source));
  out += " msg=";
  template_model::write_json_string(out, d.message);
  if (d.entity) {
    out += " entity=";
    template_model::write_json_string(out, d.entity->logical_id);
    out += "/" + std::to_string(static_cast<int>(d.entity->entity_type));
    opt(out, "rtype", d.entity->resource_type);
  }
  opt(out, "path", d.property_path);
  opt(out, "fix", d.suggested_fix);
  opt(out, "cat", d.category);
  opt(out, "l0", d.start_line);
  opt(out, "c0", d.start_column);
  opt(out, "l1", d.end_line);
  opt(out, "c1", d.end_column);
  if (d.related_resources) {
    for (const auto& r : *d.related_resources) {
      // The line break comes before each sub-record, not after it, so the current line stays open.
      // Whatever follows, such as doc and desc, continues on the last line started, and the single
      // line break at the end of the function closes the record.
      out += "\n    related";
      if (r.resource) {
        opt(out, "id", r.resource->id);
        opt(out, "type", r.resource->resource_type);
      }
      span(out, r.location);
      out += " msg=";
      template_model::write_json_string(out, r.message);
    }
  }
  if (d.condition_scenario) {
    out += "\n    scenario";
    // Pairs are written in the container's own iteration order, with true as 1 and false as 0,
    // such as " IsProd=1".
    for (const auto& [name, value] : *d.condition_scenario) out += " " + name + "=" + (value ? "1" : "0");
  }
  opt(out, "doc", d.documentation_url);
  opt(out, "desc", d.rule_description);
  if (d.phase) out += " phase=" + std::to_string(static_cast<int>(*d.phase));
  if (d.context) {
    const auto& c = *d.context;
    out += "\n    context actual=";
    out += c.actual_value ? template_model::to_json(*c.actual_value) : "-";
    opt(out, "expected", c.expected_constraint);
    opt(out, "property", c.property);
    opt(out, "lifecycle", c.lifecycle);
    opt(out, "resolution", c.resolution_source);
    if (c.extra) {
      for (const auto& [k, v] : *c.extra) out += " " + k + "=" + template_model::to_json(v);
    }
  }
  out += '\n';
}

// Writes one header line, then a line for each exhausted budget, then the diagnostics. The five
// counts are separated by slashes in the order fatal, errors, warnings, informational, debug, so
// "0/2/1/0/0" means two errors and one warning.
void write_report(std::string& out, const ValidationReport& r) {
  const auto& m = r.metadata;
  out += "status=" + std::to_string(static_cast<int>(r.status)) + " version=" + r.version + " rules=" +
         std::to_string(m.rules_evaluated) + " keld=" + m.keld_version + " schemas=" + m.resource_schema_version +
         " resources=" + std::to_string(m.resources_scanned) + " counts=" + std::to_string(m.counts.fatal) + "/" +
         std::to_string(m.counts.errors) + "/" + std::to_string(m.counts.warnings) + "/" +
         std::to_string(m.counts.informational) + "/" + std::to_string(m.counts.debug) +
         " suppressed=" + std::to_string(m.suppressed) + " strict=" + (m.strict ? "1" : "0") +
         " floor=" + std::to_string(static_cast<int>(m.severity_level)) + "\n";
  if (m.budget_exhaustions) {
    for (const auto& b : *m.budget_exhaustions) {
      out += "  budget " + b.kind + " limit=" + std::to_string(b.limit) +
             " incomplete=" + (b.analysis_incomplete ? "1" : "0") + " " + b.description + "\n";
    }
  }
  // Diagnostics keep the order the report gives them. Nothing is sorted here, so a build that only
  // reorders its findings also produces a different dump.
  for (const Diagnostic& d : r.diagnostics) write_diagnostic(out, d);
}

// The name serves twice: in the heading of each report and as the file name handed to
// validate_template.
struct Input {
  std::string name;
  std::string text;
};

// Loads every input text into memory, corpus files first and generated templates after them.
std::vector<Input> inputs(const std::filesystem::path& corpus) {
  std::vector<Input> out;
  for (const auto& file : support::testing::template_files(corpus)) {
    // Names are relative to the corpus folder, so dumps made from checkouts in different places
    // can still match: /x/corpus/a/b.yaml under /x/corpus becomes a/b.yaml.
    out.push_back({std::filesystem::relative(file, corpus).string(), support::testing::read_file(file)});
  }
  namespace bt = bench::benchmark_templates;
  // The size inside the name is plain text, so it has to be changed together with the argument.
  out.push_back({"bench:json_template(2000)", bt::json_template(2000)});
  out.push_back({"bench:yaml_template(2000)", bt::yaml_template(2000)});
  out.push_back({"bench:small_resources_json", bt::small_resources_json(bt::kSmallResources)});
  out.push_back({"bench:small_resources_yaml", bt::small_resources_yaml(bt::kSmallResources)});
  return out;
}

}  // namespace

// Returns 2 for wrong usage, an unknown engine name or an engine or validator that cannot be
// built. These exits all come before the output file is opened, so an earlier dump is left
// untouched.
int main(int argc, char** argv) {
  std::string engine_names = "cel,none";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--engines=")) {
      // Ten is the length of "--engines=". The option may stand before or after the paths, and the
      // last one given wins.
      engine_names = arg.substr(10);
    } else {
      args.emplace_back(arg);
    }
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s [--engines=cel,none,rego] OUT.txt [CORPUS_DIR]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = args.size() > 1 ? args[1] : STACKVET_SOURCE_DIR "/../shared/corpus";
  auto validator = schema_validator::SchemaValidator::create({});
  if (!validator.ok()) {
    std::fprintf(stderr, "schema validator: %s\n", validator.error().display().c_str());
    return 2;
  }
  // The CEL engine is built even when it is not named, so its failure ends any run. The engine
  // list below holds plain pointers, which is why cel and none live until main returns.
  auto cel = cel_engine::CelEngine::create({}, *validator.value());
  if (!cel.ok()) {
    std::fprintf(stderr, "CEL engine: %s\n", cel.error().display().c_str());
    return 2;
  }
  // An engine without rules: the reports hold what the pipeline finds itself.
  validation_engine::engine::testing::FakeEngine none;
  none.name = "none";
  std::shared_ptr<const rego_engine::RegoEngine> rego;
  std::vector<const validation_engine::engine::RuleEngine*> engines;
  std::stringstream names(engine_names);
  // The order of the names sets the order of the reports for each template. Names must match
  // exactly: a space after a comma, or an empty item as in "cel,,none", ends in the unknown engine
  // branch.
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "cel") {
      engines.push_back(cel.value().get());
    } else if (name == "none") {
      engines.push_back(&none);
    } else if (name == "rego") {
      // Unlike the CEL engine, this one is built only on request, so other runs do not pay for it.
      auto built = rego_engine::RegoEngine::create({}, *validator.value());
      if (!built.ok()) {
        std::fprintf(stderr, "Rego engine: %s\n", built.error().display().c_str());
        return 2;
      }
      rego = built.value();
      engines.push_back(rego.get());
    } else {
      std::fprintf(stderr, "unknown engine '%s' (cel, none, rego)\n", name.c_str());
      return 2;
    }
  }
  std::string out;
  std::size_t count = 0;
  for (const Input& input : inputs(corpus)) {
    for (const auto* engine : engines) {
      for (const char* region : {"", "us-west-1"}) {
        // Options are made anew for each run because they are moved into the call below, and so
        // that a region set for one run does not carry over to the next.
        ValidationOptions options;
        if (*region) options.pseudo_parameter_overrides.region = region;
        // The heading is written before validating, so an engine error is also listed under its
        // template, engine and region.
        out += "== " + input.name + " engine=" + std::string(engine->engine_name()) +
               " region=" + (*region ? region : "-") + "\n";
        auto report = validation_engine::engine::validate_template(*engine, *validator.value(), input.text,
                                                                   std::move(options), input.name);
        if (!report.ok()) {
          // A failed validation becomes part of the dump and the run goes on, so two builds can be
          // compared on their errors too. Such runs are not counted as reports.
          out += "engine error: " + report.error().display() + "\n";
          continue;
        }
        write_report(out,
                     diagnostics::output::project_report(*report, diagnostics::detail_level::DetailLevel::Detailed));
        ++count;
      }
    }
  }
  // Binary mode keeps line endings as they were built, which a byte for byte comparison needs on
  // platforms that translate them.
  std::ofstream file(args[0], std::ios::binary);
  file << out;
  std::printf("%zu reports, %zu bytes written to %s\n", count, out.size(), args[0].c_str());
  return file ? 0 : 1;
}
