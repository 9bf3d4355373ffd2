// Logging facade. Library code writes records with a level and a target named
// after its module ("schema_validator::overlay"); the library installs no
// sink, so records are dropped unless the host (or a test) installs one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace stackvet::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process-wide sink (an empty function removes it) and returns the old one.
Sink set_sink(Sink sink);
// The most verbose level that is delivered; records above it are not even formatted.
// Without a sink nothing is enabled.
void set_max_level(Level level);
bool enabled(Level level);
void write(Level level, std::string_view target, std::string message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}

// Collects every record while alive (all levels); restores the previous sink
// and level on destruction. For tests.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Record> records() const;
  // Records of one target, in order.
  std::vector<Record> records(std::string_view target) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Sink previous_;
  Level previous_level_;
};

}  // namespace stackvet::log
