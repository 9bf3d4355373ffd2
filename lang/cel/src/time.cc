/*
 * Converts durations and timestamps between text, seconds with nanos, and one signed 128-bit
 * nanosecond count. Arithmetic and comparison widen both operands with to_nanos and work on that
 * count. Results that are durations or timestamps come back through duration_from_nanos or
 * timestamp_from_nanos, which hold the range checks, so an out-of-range result becomes nullopt.
 * Calendar dates go through days_from_civil and civil_from_days, which are inverses and count days
 * from 1970-01-01. No state is shared between calls.
 */
#include "lang/cel/src/time.h"

#include <cstdio>

namespace stackvet::lang::cel::detail {
namespace {

using i128 = __int128;
constexpr std::int64_t kNanosPerSecond = 1000000000;
// The bound takes in the whole last second, so the largest second count with 999999999 nanos still
// passes.
constexpr i128 kMaxDurationNanos = static_cast<i128>(kMaxDurationSeconds) * kNanosPerSecond + 999999999;

std::optional<Duration> duration_from_nanos(i128 total) {
  if (total > kMaxDurationNanos || total < -kMaxDurationNanos) return std::nullopt;
  // Division truncates toward zero, so both parts carry the same sign: -1500000000 becomes -1
  // seconds and -500000000 nanos.
  return Duration{static_cast<std::int64_t>(total / kNanosPerSecond),
                  static_cast<std::int32_t>(total % kNanosPerSecond)};
}

i128 to_nanos(Duration d) { return static_cast<i128>(d.seconds) * kNanosPerSecond + d.nanos; }
i128 to_nanos(Timestamp t) { return static_cast<i128>(t.seconds) * kNanosPerSecond + t.nanos; }

std::optional<Timestamp> timestamp_from_nanos(i128 total) {
  i128 s = total / kNanosPerSecond;
  i128 n = total % kNanosPerSecond;
  // Timestamps round down instead, which keeps nanos in 0..999999999: a total of -1 becomes second
  // -1 with nanos 999999999.
  if (n < 0) {
    n += kNanosPerSecond;
    s -= 1;
  }
  if (s < kMinTimestampSeconds || s > kMaxTimestampSeconds) return std::nullopt;
  return Timestamp{static_cast<std::int64_t>(s), static_cast<std::int32_t>(n)};
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day last and leaves the month formula free
  // of leap years.
  y -= m <= 2;
  // Division truncates, so negative years are shifted first to round the 400-year era down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day within the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, which therefore
  // comes out as 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. Day 1460 is the leap day ending the fourth
  // year: 1460 / 365 would give year 4, while 1459 / 365 gives 3.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next civil year.
  y = yoe + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1..12, since it indexes the table unchecked.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at pos and fails if the text is too short. After a failure out may be
// unset or hold a partial number, so callers must not use it.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<Duration> make_duration(std::int64_t seconds, std::int64_t nanos) {
  // Nanos may have any sign or size and carry into the seconds: 1 second and -1500000000 nanos
  // give 0 seconds and -500000000 nanos.
  return duration_from_nanos(static_cast<i128>(seconds) * kNanosPerSecond + nanos);
}

std::optional<Timestamp> make_timestamp(std::int64_t seconds, std::int64_t nanos) {
  return timestamp_from_nanos(static_cast<i128>(seconds) * kNanosPerSecond + nanos);
}

// Sums number-and-unit terms until the text ends; a leading sign applies to the whole sum. "1h30m"
// adds 3600 s and 1800 s.
std::optional<Duration> parse_duration(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s.substr(i) == "0") return Duration{};
  if (i >= s.size()) return std::nullopt;
  i128 total = 0;
  // A loose bound that stops long digit runs before the 128-bit arithmetic could overflow;
  // duration_from_nanos makes the exact check at the end.
  const i128 limit = kMaxDurationNanos * 2;
  while (i < s.size()) {
    i128 whole = 0;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      if (whole > limit) return std::nullopt;
      ++i;
    }
    bool had_whole = i > start;
    i128 frac = 0, scale = 1;
    bool had_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Fraction digits after the eighteenth are consumed but ignored, which keeps frac * mult
        // within 128 bits.
        if (scale < static_cast<i128>(1000000000000000000LL)) {
          frac = frac * 10 + (s[i] - '0');
          scale *= 10;
        }
        had_frac = true;
        ++i;
      }
    }
    // "1.s" and ".5s" pass, but a unit or a dot without any digit does not.
    if (!had_whole && !had_frac) return std::nullopt;
    std::size_t unit_start = i;
    while (i < s.size() && !(s[i] >= '0' && s[i] <= '9') && s[i] != '.') ++i;
    std::string_view unit = s.substr(unit_start, i - unit_start);
    i128 mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1000;
    else if (unit == "ms") mult = 1000000;
    else if (unit == "s") mult = kNanosPerSecond;
    else if (unit == "m") mult = 60 * static_cast<i128>(kNanosPerSecond);
    else if (unit == "h") mult = 3600 * static_cast<i128>(kNanosPerSecond);
    else return std::nullopt;
    // Multiplying before dividing keeps the fraction: "1.5s" gives 1000000000 + 5 * 1000000000 /
    // 10. Anything below a nanosecond is dropped.
    total += whole * mult + frac * mult / scale;
    if (total > limit) return std::nullopt;
  }
  return duration_from_nanos(negative ? -total : total);
}

std::string format_duration(Duration d) {
  i128 total = to_nanos(d);
  std::string out;
  // The sign comes from the combined count, because -0.5s has a seconds part of 0 that cannot show
  // it.
  if (total < 0) {
    out += '-';
    total = -total;
  }
  auto secs = static_cast<std::int64_t>(total / kNanosPerSecond);
  auto nanos = static_cast<std::int64_t>(total % kNanosPerSecond);
  out += std::to_string(secs);
  if (nanos != 0) {
    char buf[16];
    // Padding to nine digits keeps leading zeros: 5000000 nanos become "005000000", then "005".
    std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(nanos));
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 's';
  return out;
}

std::optional<Timestamp> parse_timestamp(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test comes before the fixed positions are indexed; twenty characters is the
  // shortest form, with a one-letter zone.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before days_in_month uses it. Second 60 is refused, so leap seconds do
  // not parse.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    int count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are skipped, not rounded.
      if (count < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++count;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".123" becomes 123000000.
    for (; count < 9; ++count) nanos *= 10;
  }
  // A zone is required, so text ending after the fraction fails.
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 23:31:30+01:00 is 22:31:30Z.
  std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                      second - offset;
  // The range is checked after the offset is applied, so 0001-01-01T00:00:00+01:00 fails although
  // its date fields are valid.
  return make_timestamp(secs, nanos);
}

std::string format_timestamp(Timestamp t) {
  CivilTime c = civil_time(t.seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf);
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, "%09d", t.nanos);
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::optional<Duration> add_durations(Duration a, Duration b) {
  return duration_from_nanos(to_nanos(a) + to_nanos(b));
}

// The duration range is symmetric, so negating an in-range value succeeds.
std::optional<Duration> negate_duration(Duration d) { return duration_from_nanos(-to_nanos(d)); }

std::optional<Timestamp> add_to_timestamp(Timestamp t, Duration d) {
  return timestamp_from_nanos(to_nanos(t) + to_nanos(d));
}

std::optional<Duration> timestamp_difference(Timestamp a, Timestamp b) {
  i128 diff = to_nanos(a) - to_nanos(b);
  // This bound is tighter than the duration range, so two valid timestamps can still have no
  // difference.
  if (diff > static_cast<i128>(INT64_MAX) || diff < static_cast<i128>(INT64_MIN)) return std::nullopt;
  return duration_from_nanos(diff);
}

int compare_durations(Duration a, Duration b) {
  i128 x = to_nanos(a), y = to_nanos(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare_timestamps(Timestamp a, Timestamp b) {
  i128 x = to_nanos(a), y = to_nanos(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::optional<std::int64_t> zone_offset_seconds(std::string_view zone) {
  if (zone == "UTC" || zone == "Z" || zone == "utc") return 0;
  std::size_t i = 0;
  int sign = 1;
  if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
    sign = zone[0] == '-' ? -1 : 1;
    i = 1;
  }
  int h, m;
  // The exact length is tested before the colon is indexed. The sign is optional, and "-02:30"
  // gives -(7200 + 1800) = -9000.
  if (zone.size() != i + 5 || !digits(zone, i, 2, h) || zone[i + 2] != ':' ||
      !digits(zone, i + 3, 2, m) || h > 23 || m > 59) {
    return std::nullopt;
  }
  return sign * (h * 3600 + m * 60);
}

CivilTime civil_time(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Rounds down to the day before: second -1 becomes day -1 with 86399 seconds, which is
  // 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.day_of_year = static_cast<int>(days - days_from_civil(c.year, 1, 1));
  // Day 0 gives 4. The remainder is negative for days before -4, so 7 is added: day -5 gives -1,
  // then 6, a Saturday.
  std::int64_t dow = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c.day_of_week = static_cast<int>(dow < 0 ? dow + 7 : dow);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

}  // namespace stackvet::lang::cel::detail
