// Peak memory of one model build, in a process of its own: of the 10 MiB
// template of small resources (111,544 resources), or with a count of the
// benchmark template of that many resources (json_template, yaml_template):
//
//   model_peak json|yaml [RESOURCES [small]]
//
// ("small": that many of the small resources).
// Prints the template's size, the build's wall time, the peak resident
// memory the build added over the process before it (the text included) and
// that peak as a multiple of the template's size, the peak of the heap bytes
// the build held (operator new; the model's own memory, without the pages of
// code the build touches first) as a multiple of the template's size, and
// the minor page faults.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/model/benchmark_templates.h"
#include "template-model/src/model/model.h"

namespace {

// Heap bytes held through operator new, and their peak.
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};

void note(long delta) {
  const long live = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  long peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

rusage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note(static_cast<long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  note(-static_cast<long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  namespace bt = stackvet::bench::benchmark_templates;
  const bool yaml = argc > 1 && std::strcmp(argv[1], "yaml") == 0;
  const int resources = argc > 2 ? std::atoi(argv[2]) : 0;
  const bool small = resources <= 0 || (argc > 3 && std::strcmp(argv[3], "small") == 0);
  const int count = resources > 0 ? resources : bt::kSmallResources;
  const std::string text = small ? (yaml ? bt::small_resources_yaml(count) : bt::small_resources_json(count))
                                 : (yaml ? bt::yaml_template(count) : bt::json_template(count));
  const rusage before = usage();
  const long heap_before = g_live.load();
  g_peak.store(heap_before);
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
  const double heap_peak = static_cast<double>(g_peak.load() - heap_before);
  std::printf("%s: %.2f MiB, %d resources; build %.0f ms; peak RSS %.1f MiB (%.1fx the text), added by the build "
              "%.1f MiB (%.1fx); heap peak of the build %.1f MiB (%.1fx); %ld minor faults\n",
              yaml ? "yaml" : "json", size / mib, count, ms, peak / mib,
              peak / size, added / mib, added / size, heap_peak / mib, heap_peak / size,
              after.ru_minflt - before.ru_minflt);
  return 0;
}
