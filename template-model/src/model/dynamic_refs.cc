// Dynamic references ({{resolve:service:...}}) in template strings: syntax
// (E1050), placement by service (E1027, E1051, E1052) and references written
// with blanks after the braces (W1053).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fmt/format.h"
#include "template-model/src/checks/dynamic_ref.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/build_internal.h"

namespace stackvet::template_model::model::detail {
namespace {

constexpr std::array<std::string_view, 26> kFunctionKeys = {
    "Fn::If",        "Fn::Or",          "Fn::Sub",          "Fn::And",          "Fn::Not",
    "Fn::Join",      "Fn::Cidr",        "Fn::Split",        "Fn::GetAtt",       "Fn::Select",
    "Fn::Base64",    "Fn::GetAZs",      "Fn::Equals",       "Fn::Length",       "Fn::RefAll",
    "Fn::ForEach",   "Fn::ValueOf",     "Fn::Contains",     "Fn::FindInMap",    "Fn::Transform",
    "Fn::ValueOfAll", "Fn::ImportValue", "Fn::ToJsonString", "Fn::EachMemberIn", "Fn::GetStackOutput",
    "Fn::EachMemberEquals",
};

constexpr std::array<std::string_view, 11> kSecureStringPaths = {
    "Resources/AWS::IAM::User/Properties/LoginProfile/Password",
    "Resources/AWS::OpsWorks::App/Properties/AppSource/Password",
    "Resources/AWS::RDS::DBCluster/Properties/MasterUserPassword",
    "Resources/AWS::RDS::DBInstance/Properties/MasterUserPassword",
    "Resources/AWS::DirectoryService::SimpleAD/Properties/Password",
    "Resources/AWS::Redshift::Cluster/Properties/MasterUserPassword",
    "Resources/AWS::DirectoryService::MicrosoftAD/Properties/Password",
    "Resources/AWS::ElastiCache::ReplicationGroup/Properties/AuthToken",
    "Resources/AWS::OpsWorks::Stack/Properties/RdsDbInstances/*/DbPassword",
    "Resources/AWS::OpsWorks::Stack/Properties/CustomCookbooksSource/Password",
    "Resources/AWS::KinesisFirehose::DeliveryStream/Properties/RedshiftDestinationConfiguration/Password",
};

enum class Location { ParameterValue, ResourceMetadata, ResourceProperty, OutputValue, OutputExport, Other };

bool is_function_key(std::string_view s) {
  return std::find(kFunctionKeys.begin(), kFunctionKeys.end(), s) != kFunctionKeys.end();
}

bool is_index_segment(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

Location location_of(const std::vector<std::string_view>& segs) {
  if (segs.size() < 3) return Location::Other;
  if (segs[0] == "Parameters" && (segs[2] == "Default" || segs[2] == "AllowedValues")) return Location::ParameterValue;
  if (segs[0] == "Resources" && segs[2] == "Metadata") return Location::ResourceMetadata;
  if (segs[0] == "Resources" && segs[2] == "Properties") return Location::ResourceProperty;
  if (segs[0] == "Outputs" && segs[2] == "Value") return Location::OutputValue;
  if (segs[0] == "Outputs" && segs[2] == "Export") return Location::OutputExport;
  return Location::Other;
}

std::string typed_path(const std::vector<std::string_view>& segs,
                       const absl::flat_hash_map<std::string, std::string>& types) {
  std::string out = "Resources/";
  if (auto it = types.find(key_of(segs[1])); it != types.end()) out += it->second;
  out += "/Properties";
  bool previous_dropped = false;
  for (std::size_t i = 3; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    if (is_function_key(s)) {
      previous_dropped = true;
    } else if (is_index_segment(s)) {
      // Dropped after a dropped segment, else kept as "/*"; either way the
      // flag stays as it was.
      if (!previous_dropped) out += "/*";
    } else {
      out += '/';
      out += s;
      previous_dropped = false;
    }
  }
  return out;
}

// Decodes one UTF-8 scalar at `i`; advances `i`. Malformed bytes count as one
// non-space unit.
std::uint32_t next_scalar(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      cp = c;
      break;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Skips white space from `i`; returns how many scalars were skipped.
std::size_t skip_space(std::string_view s, std::size_t& i) {
  std::size_t n = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next_scalar(s, j))) break;
    i = j;
    ++n;
  }
  return n;
}

bool spaced_reference_at(std::string_view s, std::size_t i) {
  if (skip_space(s, i) == 0) return false;
  if (s.substr(i, 7) != "resolve") return false;
  i += 7;
  skip_space(s, i);
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  skip_space(s, i);
  for (std::string_view service : {std::string_view("ssm"), std::string_view("ssm-secure"),
                                   std::string_view("secretsmanager")}) {
    if (s.substr(i, service.size()) != service) continue;
    std::size_t j = i + service.size();
    skip_space(s, j);
    if (j < s.size() && s[j] == ':') return true;
  }
  return false;
}

std::optional<std::string> syntax_message(std::string_view s) {
  std::size_t open = s.find("{{");
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = s.find("}}", open + 2);
  if (close == std::string_view::npos || close == open + 2) return std::nullopt;
  std::string_view inner = s.substr(open + 2, close - open - 2);
  if (inner.size() < 8 || !inner.starts_with("resolve:")) return std::nullopt;
  std::vector<std::string_view> parts = dynamic_ref::split_parts(inner);
  if (parts.size() < 3) return fmt::format("Dynamic reference '{{{{{}}}}}' must have at least 3 parts", inner);
  std::string_view service = parts[1];
  if (service == "ssm" || service == "ssm-secure") return dynamic_ref::check_ssm_parts(parts, parts.size(), inner);
  if (service == "secretsmanager") {
    if (parts[2] == "arn") return dynamic_ref::check_secretsmanager_arn_parts(parts, parts.size(), inner);
    return dynamic_ref::check_secretsmanager_parts(parts, parts.size(), inner);
  }
  return fmt::format("'{}' is not one of [\"ssm\", \"ssm-secure\", \"secretsmanager\"]", service);
}

}  // namespace

void check_dynamic_references(const SemanticModel& m, std::vector<ModelDiagnostic>& out) {
  absl::flat_hash_map<std::string, std::string> types;
  if (const ir::IrMembers* resources = m.arena.value(m.resources_node).if_object()) {
    for (const ir::IrMember& e : *resources) {
      if (e.node >= m.arena.size()) continue;
      const ir::IrMembers* body = m.arena.value(e.node).if_object();
      if (body == nullptr) continue;
      for (const ir::IrMember& k : *body) {
        if (k.key != "Type") continue;
        if (auto t = m.arena.string_at(k.node)) types.emplace(e.key, std::string(*t));
        break;
      }
    }
  }
  for (ir::NodeRef ref = 0; ref < m.arena.size(); ++ref) {
    if (!m.is_live(ref)) continue;
    const ir::IrNode& node = m.arena.node(ref);
    const std::string* text = node.value.if_string();
    if (text == nullptr) continue;
    const std::string& s = *text;
    const bool has_braces = s.find("{{") != std::string::npos;
    if (!has_braces) continue;
    std::vector<std::string_view> segs = split(node.path, "/");
    const bool inside_intrinsic = std::any_of(segs.begin(), segs.end(), [](std::string_view seg) {
      return seg != "Fn::If" && is_function_key(seg);
    });
    if (!inside_intrinsic) {
      if (std::optional<std::string> msg = syntax_message(s))
        out.push_back(ModelDiagnostic::make("E1050", std::move(*msg), node.span, node.path));
      const Location loc = location_of(segs);
      if (loc != Location::Other && s.find("{{resolve:") != std::string::npos) {
        bool secure_ok = false;
        if (loc == Location::ResourceProperty) {
          std::string typed = typed_path(segs, types);
          secure_ok = std::find(kSecureStringPaths.begin(), kSecureStringPaths.end(), typed) != kSecureStringPaths.end();
        }
        if (s.find("{{resolve:ssm-secure:") != std::string::npos && !secure_ok) {
          out.push_back(ModelDiagnostic::make(
              "E1027",
              fmt::format("Dynamic reference '{}' to SSM secure strings can only be used in resource properties", s),
              node.span, node.path));
        } else if (s.find("{{resolve:secretsmanager:") != std::string::npos &&
                   (loc == Location::ResourceMetadata || loc == Location::OutputValue ||
                    loc == Location::OutputExport)) {
          out.push_back(ModelDiagnostic::make(
              "E1051",
              fmt::format("Dynamic reference '{}' to secrets manager can only be used in resource properties", s),
              node.span, node.path));
        } else if (s.find("{{resolve:ssm:") != std::string::npos && loc == Location::OutputExport) {
          out.push_back(ModelDiagnostic::make(
              "E1052", fmt::format("Dynamic reference '{}' to SSM parameters is not allowed here", s), node.span,
              node.path));
        }
      }
    }
    for (std::size_t at = s.find("{{"); at != std::string::npos; at = s.find("{{", at + 1)) {
      if (!spaced_reference_at(s, at + 2)) continue;
      out.push_back(ModelDiagnostic::make(
          "W1053",
          fmt::format("'{}' has spaces and will not be resolved as a dynamic reference. Remove spaces from "
                      "'{{{{resolve:...}}}}'",
                      s),
          node.span, node.path));
      break;
    }
  }
}

}  // namespace stackvet::template_model::model::detail
