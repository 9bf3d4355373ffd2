// Writes the n-resource benchmark template (JSON, or YAML with --yaml) to
// standard output, for benchmarks run outside C++.
//   write_bench_template [n] [--yaml]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/model/benchmark_templates.h"

int main(int argc, char** argv) {
  int n = 2000;
  bool yaml = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--yaml") {
      yaml = true;
    } else {
      n = std::atoi(argv[i]);
    }
  }
  namespace t = stackvet::bench::benchmark_templates;
  const std::string text = yaml ? t::yaml_template(n) : t::json_template(n);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
