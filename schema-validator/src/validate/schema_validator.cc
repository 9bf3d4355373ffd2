#include "schema-validator/src/validate/schema_validator.h"

#include <algorithm>
#include <deque>
#include <chrono>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "schema-validator/src/validate/template_checks.h"
#include "schema-validator/src/validate/violation_context.h"
#include "support/src/log.h"

namespace stackvet::schema_validator {

namespace {

constexpr std::string_view kLogTarget = "schema_validator";

struct FormatRow {
  std::string_view name;
  std::string_view pattern;
};

constexpr std::string_view kSecurityGroupName = R"(^[a-zA-Z0-9 \._\-:/()#,@\[\]+=&;\{\}!\$\*]+$)";
constexpr std::string_view kDateTime =
    R"(^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2})?(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$)";

// IPv4 and IPv6 addresses and CIDR blocks, exactly: octets 0-255 (of up to
// three digits), IPv6 groups of one to four hexadecimal digits with
// at most one "::" (and an IPv4 address in the last two groups), an IPv4
// prefix 0-32 and an IPv6 prefix 0-128.
#define STACKVET_IPV4_OCTET R"((?:25[0-5]|2[0-4]\d|[01]?\d?\d))"
#define STACKVET_IPV4 "(?:" STACKVET_IPV4_OCTET R"(\.)" STACKVET_IPV4_OCTET R"(\.)" STACKVET_IPV4_OCTET R"(\.)" \
  STACKVET_IPV4_OCTET ")"
#define STACKVET_H16 "[0-9a-fA-F]{1,4}"
#define STACKVET_LS32 "(?:" STACKVET_H16 ":" STACKVET_H16 "|" STACKVET_IPV4 ")"
#define STACKVET_IPV6                                                                                         \
  "(?:(?:" STACKVET_H16 ":){6}" STACKVET_LS32 "|::(?:" STACKVET_H16 ":){5}" STACKVET_LS32 "|(?:" STACKVET_H16 \
  ")?::(?:" STACKVET_H16 ":){4}" STACKVET_LS32 "|(?:(?:" STACKVET_H16 ":){0,1}" STACKVET_H16 ")?::(?:"        \
  STACKVET_H16 ":){3}" STACKVET_LS32 "|(?:(?:" STACKVET_H16 ":){0,2}" STACKVET_H16 ")?::(?:" STACKVET_H16      \
  ":){2}" STACKVET_LS32 "|(?:(?:" STACKVET_H16 ":){0,3}" STACKVET_H16 ")?::" STACKVET_H16 ":" STACKVET_LS32    \
  "|(?:(?:" STACKVET_H16 ":){0,4}" STACKVET_H16 ")?::" STACKVET_LS32 "|(?:(?:" STACKVET_H16 ":){0,5}"          \
  STACKVET_H16 ")?::" STACKVET_H16 "|(?:(?:" STACKVET_H16 ":){0,6}" STACKVET_H16 ")?::)"
constexpr const char* kIpv4Address = "^" STACKVET_IPV4 "$";
constexpr const char* kIpv4Network = "^" STACKVET_IPV4 R"(/(?:3[0-2]|[0-2]?\d)$)";
constexpr const char* kIpv6Address = "^" STACKVET_IPV6 "$";
constexpr const char* kIpv6Network = "^" STACKVET_IPV6 R"(/(?:12[0-8]|1[01]\d|0?\d?\d)$)";
#undef STACKVET_IPV6
#undef STACKVET_LS32
#undef STACKVET_H16
#undef STACKVET_IPV4
#undef STACKVET_IPV4_OCTET

constexpr FormatRow kIdentifierFormats[] = {
    {"AWS::EC2::VPC.Id", R"(^vpc-[a-f0-9]{8,17}$)"},
    {"AWS::EC2::Subnet.Id", R"(^subnet-[a-f0-9]{8,17}$)"},
    {"AWS::EC2::SecurityGroup.Id", R"(^sg-[a-f0-9]{8,17}$)"},
    {"AWS::EC2::Image.Id", R"(^ami-([0-9a-z]{8}|[0-9a-z]{17})$)"},
    {"AWS::IAM::Role.Arn", R"(^arn:aws[a-zA-Z-]*:iam::\d{12}:role/.+$)"},
    {"AWS::Logs::LogGroup.Name", R"(^[\.\-_/#A-Za-z0-9]{1,512}$)"},
    {"AWS::EC2::SecurityGroup.Name", kSecurityGroupName},
    {"AWS::EC2::KeyPair.KeyName", R"(^[\x20-\x7E]{1,255}$)"},
    {"AWS::EC2::AvailabilityZone.Name", R"(^[a-z]{2}(-gov|-iso[a-z]*)?-[a-z]+-\d[a-z]$)"},
    {"AWS::Route53::HostedZone.Id", R"(^Z[A-Z0-9]{1,32}$)"},
    {"AWS::EC2::Volume.Id", R"(^vol-[a-f0-9]{8,17}$)"},
    {"AWS::EC2::NetworkInterface.Id", R"(^eni-[a-f0-9]{8,17}$)"},
    {"AWS::SSM::Parameter.Name", R"(^[a-zA-Z0-9_./-]{1,2048}$)"},
};

constexpr FormatRow kValueFormats[] = {
    {"AWS::KMS::Key.Arn",
     R"(^arn:aws[a-zA-Z-]*:kms:[a-z0-9-]+:\d{12}:(key/(mrk-[a-f0-9]{32}|[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12})|alias/[a-zA-Z0-9:/_-]{1,250})$)"},
    {"AWS::KMS::Key.Id",
     R"(^(mrk-[a-f0-9]{32}|[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}|alias/[a-zA-Z0-9:/_-]{1,250})$)"},
    {"AWS::KMS::Alias.AliasName", R"(^alias/[a-zA-Z0-9:/_-]{1,250}$)"},
    {"AWS::EC2::SecurityGroup.Name", kSecurityGroupName},
    {"ipv4-network", kIpv4Network},
    {"ipv6-network", kIpv6Network},
    {"ipv4", kIpv4Address},
    {"ipv6", kIpv6Address},
    {"date-time", kDateTime},
    {"timestamp", kDateTime},
};

template <std::size_t N>
FormatPatterns compile_rows(const FormatRow (&rows)[N]) {
  FormatPatterns out;
  for (const auto& row : rows) {
    if (auto compiled = template_model::pattern::compile(row.pattern)) out.emplace(std::string(row.name), compiled);
  }
  return out;
}


// The JSON kinds a property schema accepts, through references and the
// branches of allOf, anyOf and oneOf, down to kMaxJsonTypeDepth levels;
// JsonKind::Any for a type name outside the JSON ones and for the levels past
// the limit.
//
// Level by level, each schema expanded the first (shallowest) time it is
// met: what a schema adds does not depend on how it was reached, and a
// deeper repeat adds nothing new but JsonKind::Any, which the caller drops
// next to any other kind. So self-referencing compositions cost one visit
// per schema instead of one per path. Merged reference chains are new
// schemas each time; kMaxJsonTypeVisits bounds them.
constexpr std::size_t kMaxJsonTypeDepth = 63;
constexpr std::size_t kMaxJsonTypeVisits = 65536;

void json_types(const store::PropSchema& schema, const store::PropMap& definitions, std::set<JsonKind>& kinds) {
  std::deque<store::ResolvedSchema> resolved_nodes;
  absl::flat_hash_set<const store::PropSchema*> seen{&schema};
  std::vector<const store::PropSchema*> level{&schema};
  std::size_t visits = 0;
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    if (depth > kMaxJsonTypeDepth) {
      kinds.insert(JsonKind::Any);
      return;
    }
    std::vector<const store::PropSchema*> next;
    for (const store::PropSchema* node : level) {
      if (++visits > kMaxJsonTypeVisits) {
        kinds.insert(JsonKind::Any);
        return;
      }
      const store::PropSchema& s = *resolved_nodes.emplace_back(store::resolve_ref(*node, definitions));
      if (s.type) {
        for (std::string_view t : validate::type_names(*s.type)) {
          if (t == "array") {
            kinds.insert(JsonKind::Array);
          } else if (t == "object") {
            kinds.insert(JsonKind::Object);
          } else if (t == "boolean") {
            kinds.insert(JsonKind::Boolean);
          } else if (t == "integer") {
            kinds.insert(JsonKind::Integer);
          } else if (t == "number") {
            kinds.insert(JsonKind::Number);
          } else if (t == "string") {
            kinds.insert(JsonKind::String);
          } else if (t != "null") {
            kinds.insert(JsonKind::Any);
          }
        }
      }
      if (s.items || s.min_items || s.max_items) kinds.insert(JsonKind::Array);
      if (!s.properties.empty() || !s.pattern_properties.empty() || s.additional_properties || s.min_properties ||
          s.max_properties) {
        kinds.insert(JsonKind::Object);
      }
      for (const auto* list : {&s.all_of, &s.any_of, &s.one_of}) {
        for (const store::PropSchema& branch : *list) {
          if (seen.insert(&branch).second) next.push_back(&branch);
        }
      }
    }
    level = std::move(next);
  }
}

}  // namespace

const std::vector<std::string_view> SCHEMA_RULE_IDS = {
    "F3002", "F3003", "F3012", "F3014", "F3017", "F3018", "F3020", "F3021", "F3030", "W3030",
    "F3031", "F3032", "F3033", "F3034", "F3037", "E3040", "W9054", "F3058", "E3030", "F3006",
    "E9006", "E2531", "E2533", "E3710", "E1103", "W9003", "W2531", "W3696", "W3697", "W9009",
    "I9001", "I9002", "E3002", "E3031", "E3032", "E3717", "E3718", "E3719",
};

const FormatPatterns& identifier_format_patterns() {
  static const FormatPatterns* table = new FormatPatterns(compile_rows(kIdentifierFormats));
  return *table;
}

const FormatPatterns& value_format_patterns() {
  static const FormatPatterns* table = new FormatPatterns(compile_rows(kValueFormats));
  return *table;
}

SchemaValidator::SchemaValidator(store::SchemaStore store, overlay::OverlayIndexes indexes, PhaseMetric init)
    : store_(std::move(store)), overlay_indexes_(std::move(indexes)), schema_init_(init) {}

Result<std::shared_ptr<const SchemaValidator>, SchemaValidatorError> SchemaValidator::create(
    SchemaValidatorConfig config) {
  namespace source = data_source::additional_schema_source;
  // Sources are read before the clock starts: their reading is not part of the metric.
  std::vector<source::ParsedAdditionalSchema> parsed;
  for (const auto& s : config.additional_schemas) {
    auto r = source::parse_additional_schema(s);
    if (!r.ok()) return Err{SchemaValidatorError::from_source(std::move(r).error())};
    parsed.push_back(std::move(r).value());
  }
  const auto start = std::chrono::steady_clock::now();
  store::SchemaStore catalog = store::SchemaStore::load();
  overlay::OverlayIndexes indexes = overlay::OverlayIndexes::empty();
  std::size_t applied_sources = 0;
  if (!parsed.empty()) {
    std::vector<std::string> applied;
    for (const auto& p : parsed) {
      auto r = overlay::apply_overlay(catalog, p.type_name, p.schema);
      if (!r.ok()) return Err{SchemaValidatorError::from_overlay(std::move(r).error())};
      if (r.value()) {
        if (p.type_name.starts_with("AWS::")) {
          log::warn(kLogTarget,
                    "Additional schema for '{}' matches no bundled resource type; registering it as a new type. "
                    "Check the type name if this was meant to extend an existing type.",
                    p.type_name);
        } else {
          log::info(kLogTarget, "Additional schema for '{}' registered as a new type (private/custom provider).",
                    p.type_name);
        }
      }
      if (std::find(applied.begin(), applied.end(), p.type_name) == applied.end()) applied.push_back(p.type_name);
      ++applied_sources;
    }
    auto finished = overlay::finish_overlays(catalog, applied);
    if (!finished.ok()) return Err{SchemaValidatorError::from_overlay(std::move(finished).error())};
    indexes = std::move(finished).value();
  }
  // The format pattern tables are compiled when a check first needs them.
  const PhaseMetric init = PhaseMetric::since(start);
  if (applied_sources > 0) {
    log::info(kLogTarget, "SchemaValidator initialized: {} schemas loaded, {} overlay schema(s) applied",
              catalog.schema_count(), applied_sources);
  } else {
    log::info(kLogTarget, "SchemaValidator initialized: {} schemas loaded", catalog.schema_count());
  }
  return std::shared_ptr<const SchemaValidator>(new SchemaValidator(std::move(catalog), std::move(indexes), init));
}

SchemaValidationResult SchemaValidator::validate(
    const std::shared_ptr<const template_model::model::SemanticModel>& model,
    std::optional<std::string_view> region) const {
  const auto start = std::chrono::steady_clock::now();
  SchemaValidationResult result;
  result.findings = validate::check_template(store_, model, region);
  result.metric = PhaseMetric::since(start);
  return result;
}

void SchemaValidator::attach_violation_context(
    std::vector<Finding>& findings, const std::shared_ptr<const template_model::model::SemanticModel>& model) const {
  validate::violation_context_for_findings(findings, store_, model);
}

std::vector<rules::registry::RuleInfo> SchemaValidator::list_rules() const {
  std::vector<rules::registry::RuleInfo> out;
  for (std::string_view id : SCHEMA_RULE_IDS) {
    if (const auto* def = rules::registry::lookup_rule(id)) out.push_back(rules::registry::RuleInfo::from_definition(*def));
  }
  return out;
}

bool SchemaValidator::has_schema(std::string_view type_name) const { return store_.has_schema(type_name); }

Result<std::shared_ptr<const store::SchemaMetadataTable>, store::SchemaMetadataLoadError>
SchemaValidator::schema_metadata() const {
  {
    std::lock_guard<std::mutex> lock(metadata_mutex_);
    if (schema_metadata_) return schema_metadata_;
  }
  auto computed = overlay_indexes_.merged_schema_metadata();
  if (!computed.ok()) return computed;
  std::lock_guard<std::mutex> lock(metadata_mutex_);
  if (!schema_metadata_) schema_metadata_ = std::move(computed).value();
  return schema_metadata_;
}

std::optional<std::map<std::string, std::set<JsonKind>>> SchemaValidator::property_json_types(
    std::string_view type_name) const {
  const store::CompiledSchema* schema = store_.schema(type_name);
  if (schema == nullptr) return std::nullopt;
  std::map<std::string, std::set<JsonKind>> out;
  for (const auto& [name, property] : schema->properties) {
    std::set<JsonKind> kinds;
    json_types(property, schema->definitions, kinds);
    if (kinds.size() > 1) kinds.erase(JsonKind::Any);
    if (kinds.empty()) kinds.insert(JsonKind::Any);
    out.emplace(name.str(), std::move(kinds));
  }
  return out;
}

}  // namespace stackvet::schema_validator
