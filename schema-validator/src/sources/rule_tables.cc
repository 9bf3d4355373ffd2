/*
 * Checks the raw rule tables and converts them to their validated form. validate_rule_tables first
 * tests the text lists for being empty, empty entries and duplicates, then parses the path lists
 * into patterns, and finally moves the plain lists across. Each step returns its first problem as
 * a message naming the table, so a result exists only when all checks have passed.
 */
#include "schema-validator/src/sources/rule_tables.h"

#include "fmt/format.h"

namespace stackvet::data_source::rule_table_check {

namespace {

// Rebuilds the path text for error messages. The resource type is not part of the segments, so
// callers print it themselves in front of this.
std::string joined(const PropertyPathPattern& p) {
  std::string out;
  for (const auto& s : p.segments) {
    if (!out.empty()) out += '/';
    out += s.is_wildcard() ? std::string("*") : *s.literal;
  }
  return out;
}

Result<PathSegment, std::string> parse_path_segment(std::string_view piece, std::string_view path) {
  // An empty piece comes from a doubled or trailing slash, as in "Properties//Ebs" or
  // "Properties/Ebs/".
  if (piece.empty()) return Err{fmt::format("empty literal segment in path: {}", path)};
  // Only a piece that is exactly "*" becomes a wildcard, held as a segment without a literal. A
  // piece such as "Ebs*" is kept as literal text.
  if (piece == "*") return PathSegment{};
  return PathSegment{std::string(piece)};
}

}  // namespace

// Compares each entry with those before it, so a duplicate is reported at its second occurrence.
// The cost is quadratic in the list's length. Comparison is exact, so entries differing only in
// case both pass.
Check check_text_list(const std::vector<std::string>& list, std::string_view name) {
  if (list.empty()) return Err{fmt::format("{} must not be empty", name)};
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].empty()) return Err{fmt::format("empty string entry in {}", name)};
    for (std::size_t j = 0; j < i; ++j) {
      if (list[j] == list[i]) return Err{fmt::format("duplicate entry in {}: {}", name, list[i])};
    }
  }
  return std::monostate{};
}

// Splits the path at slashes and checks the fixed front part before the free segments.
// "Resources/AWS::EC2::Instance/Properties/ImageId" gives the resource type "AWS::EC2::Instance"
// and the segments "Properties" and "ImageId".
Result<PropertyPathPattern, std::string> parse_property_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // Empty pieces are kept so that parse_path_segment can reject them. At least one piece is
    // pushed even for an empty path, which makes reading pieces[0] below valid.
    pieces.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces[0] != "Resources") return Err{fmt::format("path must start with 'Resources/': {}", path)};
  // This length check must stay ahead of the reads of pieces[1] and pieces[2]. It asks for four
  // pieces, so a path ending at "Properties" is too short.
  if (pieces.size() <= 3) {
    return Err{fmt::format("path too short, expected at least Resources/<type>/Properties/<segment>: {}", path)};
  }
  if (pieces[1].empty()) return Err{fmt::format("empty resource type in path: {}", path)};
  // substr shortens its count to the text available, so a type shorter than five characters simply
  // fails the comparison.
  if (pieces[1].substr(0, 5) != "AWS::") return Err{fmt::format("resource type must start with 'AWS::': {}", path)};
  if (pieces[2] != "Properties") {
    return Err{fmt::format("first segment after resource type must be 'Properties': {}", path)};
  }
  PropertyPathPattern out{std::string(pieces[1]), {}};
  // Starting at 2 keeps "Properties" as the first segment of the pattern, so code matching these
  // patterns has to account for it.
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    auto s = parse_path_segment(pieces[i], path);
    if (!s.ok()) return Err{std::move(s).error()};
    out.segments.push_back(std::move(s).value());
  }
  return out;
}

// Parses the paths in order and keeps that order in the result. The first bad path ends the work,
// and its message is wrapped with the table's name; patterns parsed before it are discarded.
Result<std::vector<PropertyPathPattern>, std::string> check_property_paths(const std::vector<std::string>& list,
                                                                          std::string_view name) {
  std::vector<PropertyPathPattern> out;
  for (const auto& text : list) {
    auto p = parse_property_path(text);
    if (!p.ok()) return Err{fmt::format("invalid path in {}: {}", name, p.error())};
    out.push_back(std::move(p).value());
  }
  return out;
}

Check check_ebs_iops_path(const std::vector<PropertyPathPattern>& paths) {
  for (const auto& p : paths) {
    std::size_t wildcards = 0;
    for (const auto& s : p.segments) wildcards += s.is_wildcard() ? 1 : 0;
    if (wildcards != 1 && wildcards != 2) {
      return Err{fmt::format(
          "ebs_iops_property_paths entry must have exactly 1 or 2 wildcards, found {} in: Resources/{}/{}",
          wildcards, p.resource_type, joined(p))};
    }
    const auto& seg = p.segments;
    // The size test comes first because seg.size() - 2 would wrap around for a shorter list. A
    // final wildcard has no literal and so does not equal "Ebs".
    bool ends_well = seg.size() >= 2 && seg.back().literal == "Ebs" && seg[seg.size() - 2].is_wildcard();
    if (!ends_well) {
      return Err{fmt::format("ebs_iops_property_paths entry must end in */Ebs: Resources/{}/{}", p.resource_type,
                             joined(p))};
    }
  }
  return std::monostate{};
}

// Takes the raw tables by value, so their lists can be moved into the result without copying. The
// order is check, parse, move: the first two phases still read from `raw`.
Result<ValidatedRuleTables, std::string> validate_rule_tables(RuleTablesRaw raw) {
  // Pairs each list with the name used in its error messages. The pointers refer into `raw`, so
  // nothing may be moved out of it before the loop below has finished. A new list needs a row here
  // and also a parse or move further down; without the latter its field in the result stays
  // unfilled.
  const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {
      {&raw.api_gateway_mixing_resource_types, "api_gateway_mixing_resource_types"},
      {&raw.ebs_iops_ignored_volume_types, "ebs_iops_ignored_volume_types"},
      {&raw.ebs_iops_property_paths, "ebs_iops_property_paths"},
      {&raw.iam_role_arn_property_paths, "iam_role_arn_property_paths"},
      {&raw.image_id_parameter_types, "image_id_parameter_types"},
      {&raw.image_id_property_paths, "image_id_property_paths"},
      {&raw.lambda_zip_required_properties, "lambda_zip_required_properties"},
      {&raw.package_property_paths, "package_property_paths"},
      {&raw.password_property_names, "password_property_names"},
      {&raw.previous_generation_instance_property_paths, "previous_generation_instance_property_paths"},
      {&raw.resource_policy_paths, "resource_policy_paths"},
      {&raw.secret_dynamic_reference_property_paths, "secret_dynamic_reference_property_paths"},
      {&raw.snapshot_capable_resource_types, "snapshot_capable_resource_types"},
      {&raw.snapstart_recommendation_excluded_runtimes, "snapstart_recommendation_excluded_runtimes"},
      {&raw.snapstart_recommendation_runtime_prefixes, "snapstart_recommendation_runtime_prefixes"},
      {&raw.snapstart_runtime_prefixes, "snapstart_runtime_prefixes"},
      {&raw.snapstart_supported_regions, "snapstart_supported_regions"},
      {&raw.snapstart_unsupported_runtime_prefixes, "snapstart_unsupported_runtime_prefixes"},
      {&raw.snapstart_unsupported_runtimes, "snapstart_unsupported_runtimes"},
      {&raw.update_policy_resource_types, "update_policy_resource_types"},
      {&raw.valid_parameter_types, "valid_parameter_types"},
  };
  for (const auto& [list, name] : lists) {
    if (auto r = check_text_list(*list, name); !r.ok()) return Err{std::move(r).error()};
  }
  // The pattern is a single string, so it is missing from the list table and gets its own check.
  // Only emptiness is tested here, not whether the pattern can be compiled.
  if (raw.previous_generation_instance_pattern.empty()) {
    return Err{std::string("previous_generation_instance_pattern must not be empty")};
  }
  ValidatedRuleTables out;
  // Fills `into` only when the whole list has parsed; on failure the target is left as it was and
  // the message is handed back.
  auto parse = [](const std::vector<std::string>& list, std::string_view name,
                  std::vector<PropertyPathPattern>& into) -> Check {
    auto r = check_property_paths(list, name);
    if (!r.ok()) return Err{std::move(r).error()};
    into = std::move(r).value();
    return std::monostate{};
  };
  if (auto r = parse(raw.ebs_iops_property_paths, "ebs_iops_property_paths", out.ebs_iops_property_paths); !r.ok()) return Err{r.error()};
  // Works on the patterns parsed just above, so it has to follow that call; before it the list
  // would be empty and the check would pass without testing anything.
  if (auto r = check_ebs_iops_path(out.ebs_iops_property_paths); !r.ok()) return Err{r.error()};
  if (auto r = parse(raw.iam_role_arn_property_paths, "iam_role_arn_property_paths", out.iam_role_arn_property_paths); !r.ok()) return Err{r.error()};
  if (auto r = parse(raw.image_id_property_paths, "image_id_property_paths", out.image_id_property_paths); !r.ok()) return Err{r.error()};
  if (auto r = parse(raw.package_property_paths, "package_property_paths", out.package_property_paths); !r.ok()) return Err{r.error()};
  if (auto r = parse(raw.previous_generation_instance_property_paths, "previous_generation_instance_property_paths", out.previous_generation_instance_property_paths); !r.ok()) return Err{r.error()};
  if (auto r = parse(raw.resource_policy_paths, "resource_policy_paths", out.resource_policy_paths); !r.ok()) return Err{r.error()};
  if (auto r = parse(raw.secret_dynamic_reference_property_paths, "secret_dynamic_reference_property_paths", out.secret_dynamic_reference_property_paths); !r.ok()) return Err{r.error()};

  // Moves start only after the last check has passed. The path lists are absent from this block
  // because the result carries them in parsed form.
  out.api_gateway_mixing_resource_types = std::move(raw.api_gateway_mixing_resource_types);
  out.ebs_iops_ignored_volume_types = std::move(raw.ebs_iops_ignored_volume_types);
  out.image_id_parameter_types = std::move(raw.image_id_parameter_types);
  out.lambda_zip_required_properties = std::move(raw.lambda_zip_required_properties);
  out.password_property_names = std::move(raw.password_property_names);
  out.previous_generation_instance_pattern = std::move(raw.previous_generation_instance_pattern);
  out.snapshot_capable_resource_types = std::move(raw.snapshot_capable_resource_types);
  out.snapstart_recommendation_excluded_runtimes = std::move(raw.snapstart_recommendation_excluded_runtimes);
  out.snapstart_recommendation_runtime_prefixes = std::move(raw.snapstart_recommendation_runtime_prefixes);
  out.snapstart_runtime_prefixes = std::move(raw.snapstart_runtime_prefixes);
  out.snapstart_supported_regions = std::move(raw.snapstart_supported_regions);
  out.snapstart_unsupported_runtime_prefixes = std::move(raw.snapstart_unsupported_runtime_prefixes);
  out.snapstart_unsupported_runtimes = std::move(raw.snapstart_unsupported_runtimes);
  out.update_policy_resource_types = std::move(raw.update_policy_resource_types);
  out.valid_parameter_types = std::move(raw.valid_parameter_types);
  return out;
}

}  // namespace stackvet::data_source::rule_table_check
