// Stand-in for the YAML reader, compiled only while the reader itself
// (yaml_reader.cc) is absent from the tree.
#include "template-model/src/parser/yaml_reader.h"

namespace stackvet::template_model::parser::yaml {

Result<ParsedTemplate, ParseError> parse_yaml(std::string_view) {
  return Err{ParseError{"YAML templates are not supported by this build", std::nullopt, std::nullopt}};
}

}  // namespace stackvet::template_model::parser::yaml
