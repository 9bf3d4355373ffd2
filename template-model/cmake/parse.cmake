# The template reader's entry point (parser::parse): JSON or YAML by the
# first byte. The YAML reader (stackvet_tm_yaml) provides
# parser::yaml::parse_yaml once src/parser/yaml_reader.cc exists; until then
# a stand-in that rejects YAML text is compiled in.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/parser/yaml_reader.cc)
  set(stackvet_tm_parse_yaml_sources)
  set(stackvet_tm_parse_yaml_deps stackvet_tm_yaml)
else()
  set(stackvet_tm_parse_yaml_sources src/parser/yaml_stub.cc)
  set(stackvet_tm_parse_yaml_deps)
endif()
stackvet_library(stackvet_tm_parse
  SOURCES
    src/parser/parse.cc
    ${stackvet_tm_parse_yaml_sources}
  DEPS stackvet_tm_reader ${stackvet_tm_parse_yaml_deps} stackvet_support fmt::fmt)
target_link_libraries(stackvet_template_model INTERFACE stackvet_tm_parse)
