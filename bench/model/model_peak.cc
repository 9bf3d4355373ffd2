// Peak memory of one model build of the 10 MiB template of small resources
// (111,544 resources), in a process of its own:
//
//   model_peak json|yaml
//
// Prints the template's size, the build's wall time, the peak resident
// memory the build added over the process before it (the text included) and
// that peak as a multiple of the template's size, and the minor page faults.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/model/benchmark_templates.h"
#include "template-model/src/model/model.h"

namespace {

rusage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  namespace bt = stackvet::bench::benchmark_templates;
  const bool yaml = argc > 1 && std::strcmp(argv[1], "yaml") == 0;
  const std::string text = yaml ? bt::small_resources_yaml(bt::kSmallResources) : bt::small_resources_json(bt::kSmallResources);
  const rusage before = usage();
  const auto start = std::chrono::steady_clock::now();
  auto built = stackvet::template_model::model::SemanticModel::build(text, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const rusage after = usage();
  if (!built.ok()) {
    std::fprintf(stderr, "the template did not build\n");
    return 1;
  }
  const double mib = 1024.0 * 1024.0;
  const double size = static_cast<double>(text.size());
  const double peak = static_cast<double>(after.ru_maxrss) * 1024.0;  // kilobytes on Linux
  const double added = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0;
  std::printf("%s: %.2f MiB, %d resources; build %.0f ms; peak RSS %.1f MiB (%.1fx the text), added by the build "
              "%.1f MiB (%.1fx); %ld minor faults\n",
              yaml ? "yaml" : "json", size / mib, bt::kSmallResources, ms, peak / mib, peak / size, added / mib,
              added / size, after.ru_minflt - before.ru_minflt);
  return 0;
}
