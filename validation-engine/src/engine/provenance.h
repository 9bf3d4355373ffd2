// What a report says about itself: its format version and the sources of the
// reference data this library carries. The source texts are fixed at build
// time from the pinned packages of tools/packages.json ("name version", the
// npm scope dropped, joined with ", ").
#pragma once

#include <string_view>

namespace stackvet::validation_engine::engine {

inline constexpr std::string_view REPORT_VERSION = "1.12.0";

// The packages the rules' reference data is derived from (every pinned
// package but the registry schema collection).
std::string_view keld_version();
// The packages the embedded resource-provider schemas are compiled from.
std::string_view resource_schema_version();

}  // namespace stackvet::validation_engine::engine
