/*
 * Maps sections to their keys and back through one table, which path splitting also uses to check
 * the first piece.
 */
#include "template-model/src/reader/template_section.h"

namespace stackvet::template_model::template_section {

namespace {

// Entries must stand in the order of TopLevelSection, whose values index this table: FormatVersion
// is 8.
constexpr std::string_view kKeys[] = {
    "Resources", "Parameters", "Outputs",    "Mappings",  "Metadata",
    "Rules",     "Conditions", "Transform",  "AWSTemplateFormatVersion", "Description",
};

}  // namespace

std::string_view section_key(TopLevelSection section) { return kKeys[static_cast<std::size_t>(section)]; }

std::optional<TopLevelSection> from_name(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    if (kKeys[i] == key) return static_cast<TopLevelSection>(i);
  return std::nullopt;
}

std::optional<std::pair<TopLevelSection, std::string_view>> split_section_path(std::string_view path) {
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto section = from_name(path.substr(0, slash));
  if (!section) return std::nullopt;
  std::string_view rest = path.substr(slash + 1);
  // Without a second slash, find gives npos and substr takes all of rest. The id is a view into
  // path's text.
  std::string_view id = rest.substr(0, rest.find('/'));
  if (id.empty()) return std::nullopt;
  return std::make_pair(*section, id);
}

}  // namespace stackvet::template_model::template_section
