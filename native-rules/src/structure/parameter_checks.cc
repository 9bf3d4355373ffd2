// The parameter declaration steps of check_template_structure: names, Types,
// Defaults against AllowedValues, AllowedPattern and the bounds, Number
// values, image id parameters and password-like parameters.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "absl/container/flat_hash_set.h"
#include "native-rules/src/ordered.h"
#include "native-rules/src/patterns.h"
#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/src/rule_input.h"
#include "native-rules/src/structure/steps.h"
#include "native-rules/src/text.h"
#include "template-model/src/model/model.h"
#include "template-model/src/values/coerce.h"
#include "template-model/src/values/parameters.h"

namespace stackvet::native_rules::structure::detail {

namespace {

using template_model::JsonObject;
using template_model::resolver::ParameterInfo;

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kNameApproachingFrom = 230;
constexpr std::string_view kSsmValuePrefix = "AWS::SSM::Parameter::Value<";
constexpr std::string_view kListPrefix = "List<";

std::string parameter_path(std::string_view name, std::string_view leaf = {}) {
  return leaf.empty() ? fmt::format("Parameters/{}", name) : fmt::format("Parameters/{}/{}", name, leaf);
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The text inside "<prefix>...>" when the text has that form and something inside.
std::optional<std::string_view> unwrap(std::string_view text, std::string_view prefix) {
  if (text.size() > prefix.size() + 1 && text.starts_with(prefix) && text.ends_with('>'))
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
  return std::nullopt;
}

// An AWS-style Type inside List<...> or AWS::SSM::Parameter::Value<...>
// (once more inside List<...>): "AWS::Service::Thing" and longer, no empty
// piece after the first.
bool is_undocumented_aws_type(std::string_view type) {
  std::optional<std::string_view> core = unwrap(type, kSsmValuePrefix);
  if (!core) core = unwrap(type, kListPrefix);
  if (!core) return false;
  if (std::optional<std::string_view> inner = unwrap(*core, kListPrefix)) core = inner;
  std::vector<std::string_view> pieces;
  std::string_view rest = *core;
  while (true) {
    std::size_t at = rest.find("::");
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  if (pieces.size() < 3 || pieces.front() != "AWS") return false;
  return std::none_of(pieces.begin() + 1, pieces.end(), [](std::string_view p) { return p.empty(); });
}

void check_parameter_name(const Frame& f, std::string_view name) {
  if (!native_rules::regex_is_match(native_rules::ALPHANUM_RE, name))
    f.add("F2003", fmt::format("Parameter name '{}' must be alphanumeric", name), "", parameter_path(name));
}

void check_parameter_name_length(const Frame& f, std::string_view name) {
  if (name.size() > kMaxNameLength) {
    f.add("F2011", fmt::format("Parameter name '{}' exceeds maximum length of 255", name), "", parameter_path(name));
  } else if (name.size() >= kNameApproachingFrom) {
    f.add("I2011", fmt::format("Parameter name '{}' is approaching maximum length of 255", name), "",
          parameter_path(name));
  }
}

void check_parameter_type(const Frame& f, std::string_view name, const ParameterInfo& info) {
  const std::string& type = info.param_type;
  if (contains(f.tables.rule_tables.valid_parameter_types, type)) return;
  if (is_undocumented_aws_type(type)) {
    f.add("W2002",
          fmt::format("Parameter '{}' Type '{}' is accepted by CloudFormation but is not officially documented; "
                      "CloudFormation will not validate its values",
                      name, type),
          "", parameter_path(name, "Type"));
  } else {
    f.add("F2002", fmt::format("Parameter '{}' has invalid Type '{}'", name, type), "", parameter_path(name, "Type"));
  }
}

// The pieces of a list-type Default: split at every comma, empty pieces
// kept, each trimmed of Unicode white space.
std::vector<std::string_view> list_default_pieces(std::string_view value) {
  std::vector<std::string_view> pieces = resource_properties::collect_names(value, ',');
  for (std::string_view& p : pieces) p = template_model::coerce::trim(p);
  return pieces;
}

bool password_like(std::string_view lower) {
  return lower.find("password") != std::string_view::npos || lower.find("passphrase") != std::string_view::npos ||
         lower.find("secret") != std::string_view::npos;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The words of a name, lower-cased: runs of ASCII letters and digits, split
// where a lower-case letter or a digit meets a capital ("dbPassword"),
// before the last capital of a run of capitals followed by a lower-case
// letter ("HECToken"), and between letters and digits. Every other
// character separates words.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_upper(c) && !is_lower(c) && !is_digit(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (!word.empty()) {
      const char p = name[i - 1];
      const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
      if (((is_lower(p) || is_digit(p)) && is_upper(c)) || (is_upper(p) && is_upper(c) && next_lower) ||
          is_digit(p) != is_digit(c)) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    word += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Words that, after the sensitive word, make the name that of a reference to
// the secret or of a property of it: TokenSecretName, DbSecretArn,
// PasswordMinLength, DefaultPasswordPolicy, SecretsKmsKey.
constexpr std::string_view kSecretReferenceWords[] = {"arn", "id", "kms", "length", "name", "policy"};
// Verbs that make the word after them a switch: GenerateSecret, RotatePassword.
constexpr std::string_view kSwitchVerbs[] = {"enable", "generate", "rotate", "use"};

bool listed(std::span<const std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The name's words that may still name the secret itself, joined: those
// after the last reference word, less each one that follows a switch verb.
std::string secret_words_of_name(std::string_view name) {
  const std::vector<std::string> words = name_words(name);
  std::size_t start = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (listed(kSecretReferenceWords, words[i])) start = i + 1;
  std::string out;
  for (std::size_t i = start; i < words.size(); ++i)
    if (i == 0 || !listed(kSwitchVerbs, words[i - 1])) out += words[i];
  return out;
}

// Whether an AllowedPattern admits only ARNs: it opens with "arn:" (after
// an optional "^"; the whole value must match) not made optional, and has
// no alternation outside a group of plain alternatives. Escaped characters
// and groups holding no bracket are set aside before the last test.
bool admits_only_arns(std::string_view pattern) {
  std::string_view rest = pattern;
  if (rest.starts_with('^')) rest.remove_prefix(1);
  if (!rest.starts_with("arn:")) return false;
  rest.remove_prefix(4);
  if (!rest.empty() && (rest.front() == '?' || rest.front() == '*' || rest.front() == '{')) return false;
  std::string plain;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      ++i;
      continue;
    }
    plain += pattern[i];
  }
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '|') return false;
    if (plain[i] != '(') continue;
    const std::size_t close = plain.find_first_of("()[]", i + 1);
    if (close != std::string::npos && plain[close] == ')') i = close;
  }
  return true;
}

// A parameter whose AllowedValues list every value it can take, or whose
// AllowedPattern admits only ARNs, holds no secret to hide.
bool holds_no_secret(const ParameterInfo& info) {
  if (info.allowed_values && !info.allowed_values->empty()) return true;
  return info.allowed_pattern && admits_only_arns(*info.allowed_pattern);
}

}  // namespace

void check_parameter_declarations(const Frame& f) {
  for (const auto& [name, info] : by_name(f.model.parameters)) {
    check_parameter_name(f, name);
    check_parameter_name_length(f, name);
    check_parameter_type(f, name, *info);
  }
}

void check_default_in_allowed_values(const Frame& f) {
  for (const auto& entry : by_name(f.model.parameters)) {
    const auto& name = entry.first;  // a plain variable: the lambda below captures it
    const auto& info = entry.second;
    if (!info->default_value || !info->allowed_values || info->allowed_values->empty()) continue;
    const std::vector<std::string>& allowed = *info->allowed_values;
    auto report = [&](std::string_view value) {
      if (contains(allowed, value)) return;
      f.add("F2012",
            fmt::format("Parameter '{}' Default '{}' is not in AllowedValues {}", name, value,
                        resource_properties::quote_join_strings(allowed)),
            "", parameter_path(name, "Default"));
    };
    if (template_model::resolver::is_list_type(info->param_type)) {
      for (std::string_view piece : list_default_pieces(*info->default_value)) report(piece);
    } else {
      report(*info->default_value);
    }
  }
}

void check_number_defaults(const Frame& f) {
  for (const auto& [name, info] : by_name(f.model.parameters)) {
    if (info->param_type != "Number" || !info->default_value) continue;
    if (!native_rules::regex_is_match(native_rules::NUM_RE, *info->default_value))
      f.add("F0015", fmt::format("Parameter '{}' Default '{}' is not a valid number", name, *info->default_value), "",
            parameter_path(name, "Default"));
  }
}

void check_number_allowed_values(const Frame& f) {
  for (const auto& [name, info] : by_name(f.model.parameters)) {
    if (info->param_type != "Number" || !info->allowed_values) continue;
    for (const std::string& entry : *info->allowed_values) {
      if (!native_rules::regex_is_match(native_rules::NUM_RE, entry))
        f.add("F0016", fmt::format("Parameter '{}' AllowedValues entry '{}' is not a valid number", name, entry), "",
              parameter_path(name, "AllowedValues"));
    }
  }
}

void check_image_id_parameters(const Frame& f) {
  const JsonObject* resources = input::object_at(f.input, "resources");
  if (resources == nullptr) return;
  const auto& patterns = f.tables.rule_tables.image_id_property_paths;
  const auto& image_types = f.tables.rule_tables.image_id_parameter_types;
  absl::flat_hash_set<std::string_view> reported;
  for (const auto& member : *resources) {
    const std::string_view type = input::text(member.value, "resourceType");
    for (const JsonData& ref : input::array_items(member.value, "outgoingRefs")) {
      if (input::text(ref, "kind") != "Ref") continue;
      std::vector<std::string_view> pieces = resource_properties::collect_names(input::text(ref, "sourcePath"), '.');
      if (resource_properties::first_matching_path_pattern(patterns, type, pieces) == nullptr) continue;
      const std::string_view target = input::text(ref, "target");
      auto param = f.model.parameters.find(hash_key(target));
      if (param == f.model.parameters.end() || contains(image_types, param->second.param_type)) continue;
      if (!reported.insert(target).second) continue;
      f.add("W2506",
            fmt::format("Parameter '{}' is used as an ImageId but has Type '{}' - consider using 'AWS::EC2::Image::Id'",
                        target, param->second.param_type),
            "", parameter_path(target));
    }
  }
}

void check_password_parameters(const Frame& f) {
  for (const auto& [name, info] : by_name(f.model.parameters)) {
    if (info->param_type != "String" || info->no_echo) continue;
    // Lower-casing beyond ASCII cannot make or break these ASCII words.
    if (!password_like(ascii_lower(name)) || !password_like(secret_words_of_name(name))) continue;
    if (holds_no_secret(*info)) continue;
    f.add("W2509", fmt::format("Parameter '{}' appears to be a password but does not have NoEcho set to true", name),
          "", parameter_path(name));
  }
}

void check_default_constraints(const Frame& f) {
  for (const auto& [name, info] : by_name(f.model.parameters)) {
    if (!info->default_value) continue;
    const std::string& value = *info->default_value;
    const std::string path = parameter_path(name, "Default");
    if (info->allowed_pattern && info->default_matches_allowed_pattern == false) {
      if (template_model::resolver::is_list_type(info->param_type)) {
        f.add("F2015",
              fmt::format("Parameter '{}' Default does not match AllowedPattern '{}'", name, *info->allowed_pattern),
              "", path);
      } else {
        f.add("F2015",
              fmt::format("Parameter '{}' Default '{}' does not match AllowedPattern '{}'", name, value,
                          *info->allowed_pattern),
              "", path);
      }
    }
    const std::size_t length = char_length(value);
    if (info->min_length && length < *info->min_length)
      f.add("F2015",
            fmt::format("Parameter '{}' Default length {} is less than MinLength {}", name, length, *info->min_length),
            "", path);
    if (info->max_length && length > *info->max_length)
      f.add("F2015",
            fmt::format("Parameter '{}' Default length {} exceeds MaxLength {}", name, length, *info->max_length), "",
            path);
    if (info->param_type != "Number") continue;
    std::optional<std::int64_t> number = template_model::coerce::parse_integer(value);
    if (!number) continue;
    if (info->min_value && *number < *info->min_value)
      f.add("F2015", fmt::format("Parameter '{}' Default {} is less than MinValue {}", name, *number, *info->min_value),
            "", path);
    if (info->max_value && *number > *info->max_value)
      f.add("F2015", fmt::format("Parameter '{}' Default {} exceeds MaxValue {}", name, *number, *info->max_value), "",
            path);
  }
}

}  // namespace stackvet::native_rules::structure::detail
