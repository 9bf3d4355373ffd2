#include "validation-engine/src/engine/provenance.h"

// Generated at configure time from tools/packages.json.
#include "provenance_data.inc"

namespace stackvet::validation_engine::engine {

std::string_view keld_version() { return kRuleDataSources; }
std::string_view resource_schema_version() { return kSchemaSources; }

}  // namespace stackvet::validation_engine::engine
