/*
 * Answers questions about rule identifiers from static tables. lookup_rule goes through a hash
 * index built over RULE_DEFINITIONS on first use, while rule_info_map copies the same rows into a
 * map the caller owns. Severity is not stored in a row: both ways of exporting one derive it from
 * the identifier. The other functions scan a short table or parse the identifier's bytes, and keep
 * no state.
 */
#include "rules/src/registry.h"

#include <mutex>

namespace stackvet::rules::registry {
namespace {

using RegistryMap = absl::flat_hash_map<std::string_view, const RuleDefinition*>;

// Keys and values refer to the rows of RULE_DEFINITIONS instead of copying them. The map is never
// deleted, so it can still be used while other static objects are destroyed at exit.
const RegistryMap& rule_registry() {
  static std::once_flag once;
  static const RegistryMap* map = nullptr;
  std::call_once(once, [] {
    auto* m = new RegistryMap();
    m->reserve(RULE_COUNT);
    for (const RuleDefinition& def : RULE_DEFINITIONS) (*m)[def.id] = &def;
    // Assigned only once the map is full. Other threads wait in call_once, so none sees a partly
    // filled index.
    map = m;
  });
  return *map;
}

// Section-level rules and the top-level key each is located at.
constexpr std::string_view kResources = "Resources";
constexpr std::string_view kParameters = "Parameters";
constexpr std::string_view kOutputs = "Outputs";
constexpr std::string_view kMappings = "Mappings";
constexpr std::string_view kConditions = "Conditions";
constexpr std::string_view kRules = "Rules";

struct SectionRule {
  std::string_view id;
  std::string_view section;
};

// The section cannot be worked out from the digits: F0001 belongs to Resources, F0003 to
// Parameters and F0004 to Outputs. Each rule located at a section therefore needs its own row.
constexpr SectionRule kSectionRules[] = {
    {"F0001", kResources},   {"E0001", kResources},   {"F0005", kResources},
    {"F0007", kResources},   {"F0011", kResources},   {"E1028", kResources},
    {"F0003", kParameters},  {"F0015", kParameters},  {"F0016", kParameters},
    {"E2001", kParameters},  {"F2002", kParameters},  {"F2003", kParameters},
    {"F2011", kParameters},  {"F2012", kParameters},  {"F2015", kParameters},
    {"I2010", kParameters},  {"I2011", kParameters},  {"W2001", kParameters},
    {"W2501", kParameters},  {"W2506", kParameters},  {"W2509", kParameters},
    {"F0004", kOutputs},     {"F0040", kOutputs},     {"F6004", kOutputs},
    {"F6005", kOutputs},     {"F6011", kOutputs},     {"F6101", kOutputs},
    {"I6010", kOutputs},     {"I6011", kOutputs},     {"E6003", kOutputs},
    {"F0008", kMappings},    {"F0017", kMappings},    {"F0050", kMappings},
    {"F7002", kMappings},    {"I7002", kMappings},    {"I7010", kMappings},
    {"W7001", kMappings},    {"E7001", kMappings},    {"F0009", kConditions},
    {"E8001", kConditions},  {"W8001", kConditions},  {"F8600", kRules},
    {"F8601", kRules},       {"F8603", kRules},       {"F8604", kRules},
    {"F8605", kRules},       {"F8606", kRules},       {"F8607", kRules},
    {"F8609", kRules},       {"F8610", kRules},       {"F8611", kRules},
    {"W8602", kRules},       {"W8608", kRules},       {"E1005", "Transform"},
    {"F1004", "Description"}, {"F0002", "AWSTemplateFormatVersion"},
};
// Has to change together with the table, so a row lost or added by accident stops the build.
static_assert(std::size(kSectionRules) == 56);

struct FormatRule {
  std::string_view format;
  std::string_view id;
};

constexpr FormatRule kFormatRules[] = {
    {"AWS::EC2::SecurityGroup.Id", "E1150"},   {"AWS::EC2::VPC.Id", "E1151"},
    {"AWS::EC2::Image.Id", "E1152"},           {"AWS::EC2::SecurityGroup.Name", "E1153"},
    {"AWS::EC2::Subnet.Id", "E1154"},          {"AWS::Logs::LogGroup.Name", "E1155"},
    {"AWS::IAM::Role.Arn", "E1156"},
};

}  // namespace

// Throws std::logic_error when the identifier is empty or starts with a letter that names no
// severity, because from_rule_id does.
RuleInfo RuleDefinition::to_rule_info() const {
  return RuleInfo{
      .id = std::string(id),
      .severity = severity::from_rule_id(id),
      .category = std::string(category_name(category)),
      .description = std::string(description),
      .origin = origin,
  };
}

// The pointer leads into the static table, so the caller must not free it.
const RuleDefinition* lookup_rule(std::string_view id) {
  const RegistryMap& map = rule_registry();
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// Copies all text, so changing or destroying one result affects neither the table nor another
// caller's map.
RuleInfoMap rule_info_map() {
  RuleInfoMap map;
  map.reserve(RULE_COUNT);
  for (const RuleDefinition& def : RULE_DEFINITIONS) {
    map[std::string(def.id)] = RuleMetadata{
        .severity = severity::from_rule_id(def.id),
        .category = std::string(category_name(def.category)),
        .description = std::string(def.description),
        .origin = def.origin,
    };
  }
  return map;
}

std::uint32_t rule_number(std::string_view id) {
  // Guards the read of id[1] below; a lone "E" has no number.
  if (id.size() < 2) return NO_RULE_NUMBER;
  // The first character must be a single byte: a UTF-8 continuation byte in
  // second position means the "letter" was multi-byte.
  if ((static_cast<unsigned char>(id[1]) & 0xC0) == 0x80) return NO_RULE_NUMBER;
  std::string_view rest = id.substr(1);
  // "E+12" gives 12, while "E+" is left empty and gives none.
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return NO_RULE_NUMBER;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return NO_RULE_NUMBER;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is tested after each digit, so a long run of digits returns early and the 64-bit
    // value never wraps.
    if (value > NO_RULE_NUMBER) return NO_RULE_NUMBER;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_fatal_rule_id(std::string_view id) { return !id.empty() && id.front() == 'F'; }

std::optional<std::string_view> section_for_rule(std::string_view id) {
  // Every identifier in kSectionRules has five characters, so any other length can be turned away
  // without a scan. A row of another length would never be found unless this test changed too.
  if (id.size() != 5) return std::nullopt;
  for (const SectionRule& r : kSectionRules)
    if (r.id == id) return r.section;
  return std::nullopt;
}

// Format names are compared whole and case-sensitively; an unlisted format has no rule here.
std::optional<std::string_view> rule_for_value_format(std::string_view format_name) {
  for (const FormatRule& r : kFormatRules)
    if (r.format == format_name) return r.id;
  return std::nullopt;
}

bool is_valid_rule_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    // Explicit ranges keep the locale out of the decision. The bytes of a multi-byte UTF-8
    // character fall outside all of them, so such identifiers are rejected.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace stackvet::rules::registry
