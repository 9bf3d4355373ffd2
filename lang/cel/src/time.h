// Durations and timestamps: text forms, range checks and arithmetic (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/cel/src/value.h"

namespace stackvet::lang::cel::detail {

inline constexpr std::int64_t kMaxDurationSeconds = 315576000000;  // 10000 years
inline constexpr std::int64_t kMinTimestampSeconds = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kMaxTimestampSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// Builds a normalised duration from seconds and nanos of any sign; nullopt
// when out of range.
std::optional<Duration> make_duration(std::int64_t seconds, std::int64_t nanos);
std::optional<Timestamp> make_timestamp(std::int64_t seconds, std::int64_t nanos);

// "1h30m", "-1.5s", "250ms", "3us", "3µs", "10ns"; nullopt when malformed or
// out of range.
std::optional<Duration> parse_duration(std::string_view text);
// Seconds with up to nine fraction digits, trailing zeros dropped: "90s", "1.5s".
std::string format_duration(Duration d);

// RFC 3339: 2009-02-13T23:31:30Z, 2009-02-13T23:31:30.123+01:00.
std::optional<Timestamp> parse_timestamp(std::string_view text);
// UTC RFC 3339 with the fraction's trailing zeros dropped.
std::string format_timestamp(Timestamp t);

std::optional<Duration> add_durations(Duration a, Duration b);
std::optional<Duration> negate_duration(Duration d);
std::optional<Timestamp> add_to_timestamp(Timestamp t, Duration d);
// The difference must fit in signed 64-bit nanoseconds (about 292 years).
std::optional<Duration> timestamp_difference(Timestamp a, Timestamp b);

int compare_durations(Duration a, Duration b);
int compare_timestamps(Timestamp a, Timestamp b);

// Fixed offsets only: "UTC", "Z", "+05:30", "-02:30", "02:00". nullopt for
// anything else (named zones would need the system zone database).
std::optional<std::int64_t> zone_offset_seconds(std::string_view zone);

struct CivilTime {
  std::int64_t year;
  int month;         // 1..12
  int day;           // 1..31
  int day_of_year;   // 0-based
  int day_of_week;   // 0 = Sunday
  int hour, minute, second;
};
CivilTime civil_time(std::int64_t seconds_since_epoch);

}  // namespace stackvet::lang::cel::detail
