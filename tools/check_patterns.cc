// Build-time tool: tells which patterns the library's pattern compiler
// accepts, so that generated documents only carry patterns the library can
// evaluate.
//
//   stackvet_check_patterns IN.ndjson
//
// IN.ndjson holds one JSON string (a pattern text) per line. For each line
// the tool prints "1" when the pattern compiles and "0" when it does not.
#include <fstream>
#include <iostream>
#include <string>

#include "template-model/src/json/reader.h"
#include "template-model/src/values/pattern.h"

int main(int argc, char** argv) {
  using namespace stackvet::template_model;
  if (argc != 2) {
    std::cerr << "usage: stackvet_check_patterns IN.ndjson\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto text = json_reader::parse_json(line);
    if (!text.ok() || !text.value().is_string()) {
      std::cerr << argv[1] << ":" << number << ": not a JSON string\n";
      return 1;
    }
    std::cout << (pattern::compile(text.value().as_string()) ? "1" : "0") << "\n";
  }
  return 0;
}
