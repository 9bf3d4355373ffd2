#include "support/src/log.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace stackvet::log {
namespace {

std::shared_mutex& sink_mutex() {
  static std::shared_mutex m;
  return m;
}
Sink& sink_slot() {
  static Sink* s = new Sink();  // never freed: records may be written during exit
  return *s;
}
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
std::atomic<bool> g_has_sink{false};

}  // namespace

Sink set_sink(Sink sink) {
  std::unique_lock lock(sink_mutex());
  Sink old = std::move(sink_slot());
  sink_slot() = std::move(sink);
  g_has_sink.store(static_cast<bool>(sink_slot()), std::memory_order_release);
  return old;
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

bool enabled(Level level) {
  return g_has_sink.load(std::memory_order_acquire) &&
         static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string message) {
  std::shared_lock lock(sink_mutex());
  if (!sink_slot()) return;
  sink_slot()(Record{level, std::string(target), std::move(message)});
}

struct ScopedCapture::State {
  mutable std::mutex mu;
  std::vector<Record> records;
};

ScopedCapture::ScopedCapture() : state_(std::make_shared<State>()) {
  previous_level_ = static_cast<Level>(g_max_level.load());
  auto state = state_;
  previous_ = set_sink([state](const Record& r) {
    std::lock_guard lock(state->mu);
    state->records.push_back(r);
  });
  set_max_level(Level::Trace);
}

ScopedCapture::~ScopedCapture() {
  set_sink(std::move(previous_));
  set_max_level(previous_level_);
}

std::vector<Record> ScopedCapture::records() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}

std::vector<Record> ScopedCapture::records(std::string_view target) const {
  std::lock_guard lock(state_->mu);
  std::vector<Record> out;
  for (const auto& r : state_->records)
    if (r.target == target) out.push_back(r);
  return out;
}

}  // namespace stackvet::log
