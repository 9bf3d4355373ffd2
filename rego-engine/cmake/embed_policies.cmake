# Writes the table of the policy library's modules into a C++ source file.
#   cmake -DROOT=<rego-engine folder> -DOUT=<file.cc> -DFILES=<a.rego;b/c.rego> -P embed_policies.cmake
# A module's path is its file path below ROOT with backslashes between the
# parts ("resources\ec2\ebs_iops.rego"); modules are ordered by that path.
set(entries "")
foreach(file IN LISTS FILES)
  string(REPLACE "/" "\\" module_path "${file}")
  list(APPEND entries "${module_path}|${file}")
endforeach()
list(SORT entries)

set(arrays "")
set(rows "")
set(index 0)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 module_path)
  list(GET parts 1 file)
  file(READ "${ROOT}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kModule${index}[] = {${bytes}0x00};\n")
  string(REPLACE "\\" "\\\\" escaped_path "${module_path}")
  string(APPEND rows "    {\"${escaped_path}\", std::string_view(reinterpret_cast<const char*>(kModule${index}), sizeof(kModule${index}) - 1)},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(table "const std::span<const PolicyModule> BUILT_IN_POLICIES{};\n")
else()
  set(table "const PolicyModule kModules[] = {\n${rows}};\n\n}  // namespace\n\nconst std::span<const PolicyModule> BUILT_IN_POLICIES{kModules};\n")
  set(arrays "namespace {\n\n${arrays}\n")
endif()

set(text "// Generated from the policy library's .rego files; do not edit.\n#include \"rego-engine/src/policies.h\"\n\nnamespace stackvet::rego_engine::policies {\n\n${arrays}${table}\n}  // namespace stackvet::rego_engine::policies\n")
if(index EQUAL 0)
  set(text "// Generated from the policy library's .rego files; do not edit.\n#include \"rego-engine/src/policies.h\"\n\nnamespace stackvet::rego_engine::policies {\n\n${table}\n}  // namespace stackvet::rego_engine::policies\n")
endif()
file(WRITE "${OUT}.tmp" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
