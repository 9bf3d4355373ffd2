// The canonical list of top-level template sections and the splitting of a
// slash path (section, logical id, further pieces) into section and id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace stackvet::template_model::template_section {

enum class TopLevelSection : std::uint8_t {
  Resources, Parameters, Outputs, Mappings, Metadata, Rules, Conditions, Transform, FormatVersion, Description,
};

// The key of a section in a template ("AWSTemplateFormatVersion" for FormatVersion).
std::string_view section_key(TopLevelSection section);
// Exact, case-sensitive match of a whole key; "Globals" and others give none.
std::optional<TopLevelSection> from_name(std::string_view key);
// "Resources/Bucket/Properties/Tags" gives (Resources, "Bucket"); the first
// piece must be a section key and the second must be non-empty.
std::optional<std::pair<TopLevelSection, std::string_view>> split_section_path(std::string_view path);

}  // namespace stackvet::template_model::template_section
