// time.*: instants as nanoseconds since the Unix epoch (the range of a 64-bit
// integer), calendar fields in UTC, a fixed offset or a named zone (the zone
// rules come with ICU's built-in data, not from the system), and layouts
// written as the reference time "Mon Jan 2 15:04:05 MST 2006". There is no
// time.now_ns: the layer reads no clock.
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <strings.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lang/rego/src/builtins_util.h"

namespace stackvet::lang::rego::detail {
namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

// Index 0 is January, so a calendar month needs - 1. The short names are the first three letters
// of these.
const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The shift by 399 makes the division round down for
  // negative years.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Days since 1 March: with March as month 0, (153 * month + 2) / 5 gives the days before a
  // month, 31 for April and 61 for May.
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 era is 4, yoe 369,
  // doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  // The inverse of days_from_civil with the same shift to 0000-03-01, so the two have to be
  // changed together.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: one in 1460 days, less one a century (36524
  // days), with a correction for the last day of the era (146096).
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table; the parser tests the month before it calls.
int days_in_month(std::int64_t y, int m) {
  static const int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : n[m - 1];
}

// Rounds down, where C++ division rounds towards zero: -1 by 86400 is -1, so the second before the
// epoch falls on the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Calendar fields of an instant in a zone.
struct Civil {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  int weekday = 4;  // 0 = Sunday
  int yday = 1;
  int offset = 0;  // seconds east of UTC
  std::string abbrev;
};

// A time zone: UTC, or a named zone.
class Zone {
 public:
  // A Zone without an ICU object is UTC; offset_at and abbrev_at test for that first.
  static Zone utc() { return Zone(); }

  static Zone named(const std::string& name) {
    if (name.empty() || name == "UTC") return utc();
    if (name == "Local") builtin_error("the local time zone is not available");
    Zone z;
    z.tz_.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    // createTimeZone answers an unrecognised name with the unknown zone instead of null, so the
    // comparison is what catches a misspelt name.
    if (!z.tz_ || *z.tz_ == icu::TimeZone::getUnknown()) builtin_error("unknown time zone " + name);
    z.name_ = name;
    return z;
  }

  // Seconds east of UTC at an instant (seconds since the epoch).
  int offset_at(std::int64_t secs) const {
    if (!tz_) return 0;
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds, both for the instant and for the two parts of the offset. false
    // says that the instant is UTC, not local time. If ICU reports a failure the offset is taken
    // as 0.
    tz_->getOffset(static_cast<UDate>(secs) * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (raw + dst) / 1000;
  }

  std::string abbrev_at(std::int64_t secs) const {
    if (!tz_) return "UTC";
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    tz_->getOffset(static_cast<UDate>(secs) * 1000.0, false, raw, dst, status);
    icu::UnicodeString name;
    // The daylight part of the offset selects the summer or the standard name. The locale is
    // fixed, so the language of the name does not follow the machine's settings.
    tz_->getDisplayName(dst != 0, icu::TimeZone::SHORT, icu::Locale::getUS(), name);
    std::string out;
    name.toUTF8String(out);
    return out;
  }

 private:
  // Shared, so copies of a Zone use one ICU object, which the methods only read.
  std::shared_ptr<icu::TimeZone> tz_;
  std::string name_;
};

Civil civil_of(std::int64_t ns, const Zone& zone) {
  Civil c;
  // Division rounds towards zero, so a negative remainder is moved up into 0 to 999999999: -1 ns
  // becomes second -1 with 999999999 ns, the last moment of 1969.
  std::int64_t secs = ns / kNanos;
  c.nanos = ns % kNanos;
  if (c.nanos < 0) {
    c.nanos += kNanos;
    --secs;
  }
  c.offset = zone.offset_at(secs);
  c.abbrev = zone.abbrev_at(secs);
  std::int64_t local = secs + c.offset;
  std::int64_t days = floor_div(local, 86400);
  std::int64_t rem = local - days * 86400;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  // days % 7 can be as low as -6, and adding 11 lifts it above zero: day 0 gives 4, Thursday, and
  // day -1 gives 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - days_from_civil(c.year, 1, 1) + 1);
  return c;
}

// Nanoseconds of a civil time with an offset; false when outside the range.
bool instant_of(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                std::int64_t second, std::int64_t nanos, std::int64_t offset, std::int64_t& out) {
  // Normalise the month as a calendar does (month 13 is January of the next year).
  std::int64_t m0 = month - 1;
  // Rounding down also handles months before January: month 0 has m0 of -1 and becomes December of
  // the previous year.
  year += floor_div(m0, 12);
  month = m0 - floor_div(m0, 12) * 12 + 1;
  // A coarse bound that keeps the day arithmetic small; the exact range of 64-bit nanoseconds is
  // tested below.
  if (year < -300000 || year > 300000) return false;
  // The day is added as a plain count from the first of the month, so 31 April becomes 1 May and
  // b_add_date can pass large or negative days. The product with kNanos can exceed 64 bits before
  // the range test, hence the 128-bit type.
  __int128 secs = static_cast<__int128>(days_from_civil(year, month, 1) + day - 1) * 86400 + hour * 3600 +
                  minute * 60 + second - offset;
  __int128 ns = secs * kNanos + nanos;
  if (ns < INT64_MIN || ns > INT64_MAX) return false;
  out = static_cast<std::int64_t>(ns);
  return true;
}

[[noreturn]] void out_of_range() { builtin_error("time outside of valid range"); }

// Integers pass through unchanged. Other numbers lose their fraction, after a test against 2^63,
// since casting a double beyond that range is undefined.
std::int64_t ns_of(const Value& v) {
  if (!v.is_number()) type_error(1, "number", v);
  if (v.is_int()) return v.int_value();
  double d = v.double_value();
  if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) builtin_error("timestamp too big");
  return static_cast<std::int64_t>(d);
}

// An instant with its zone and layout: ns, [ns], [ns, zone] or [ns, zone, layout].
struct TimeArg {
  // The defaults stand for a bare number: UTC and no layout, for which b_format has its own
  // default.
  std::int64_t ns = 0;
  Zone zone;
  std::string layout;
};

// b_format is the one caller that allows a layout; for the others an array of three is an error.
TimeArg time_arg(const Value& v, bool allow_layout) {
  TimeArg t;
  if (v.is_number()) {
    t.ns = ns_of(v);
    return t;
  }
  if (!v.is_array()) type_error(1, "one of {number, array}", v);
  const Array& items = v.items();
  std::size_t max = allow_layout ? 3 : 2;
  if (items.empty() || items.size() > max) {
    builtin_error("array must have " + std::string(allow_layout ? "1 to 3" : "1 or 2") + " elements");
  }
  t.ns = ns_of(items[0]);
  if (items.size() > 1) {
    if (!items[1].is_string()) builtin_error("time zone must be a string");
    t.zone = Zone::named(items[1].str());
  }
  if (items.size() > 2) {
    if (!items[2].is_string()) builtin_error("layout must be a string");
    t.layout = items[2].str();
  }
  return t;
}

// ---- layouts ---------------------------------------------------------------------

enum class Std {
  // The ISO8601 kinds stand for Z or an offset, the Num kinds for an offset in digits. When
  // written, Frac0 keeps the trailing zeros of a fraction and Frac9 drops them.
  None, LongMonth, Month, NumMonth, ZeroMonth, LongWeekDay, WeekDay, Day, UnderDay, ZeroDay, UnderYearDay,
  ZeroYearDay, Hour, Hour12, ZeroHour12, Minute, ZeroMinute, Second, ZeroSecond, LongYear, Year, PM, pm, TZ,
  ISO8601TZ, ISO8601SecondsTZ, ISO8601ShortTZ, ISO8601ColonTZ, ISO8601ColonSecondsTZ, NumTZ, NumSecondsTz,
  NumShortTZ, NumColonTZ, NumColonSecondsTZ, Frac0, Frac9,
};

// The literal text comes before the element. Text after the last element is a chunk of its own
// with Std::None.
struct Chunk {
  std::string prefix;
  Std std = Std::None;
  int digits = 0;  // fractional digits
};

// compare cuts the range off at the end of s, so a layout that ends early just does not match; i
// must not be beyond s.size().
bool starts(const std::string& s, std::size_t i, const char* p) { return s.compare(i, std::strlen(p), p) == 0; }

// Splits a layout into literal text and the element that follows it.
std::vector<Chunk> chunks_of(const std::string& layout) {
  std::vector<Chunk> out;
  std::string lit;
  std::size_t i = 0;
  // Closes a chunk with the literal text gathered so far and moves i past the element. The calls
  // are followed by continue, or the character at the new i would be handled as this one.
  auto emit = [&](Std s, std::size_t len, int digits = 0) {
    out.push_back({lit, s, digits});
    lit.clear();
    i += len;
  };
  while (i < layout.size()) {
    char c = layout[i];
    switch (c) {
      case 'J':
        // Longer spellings are tested before their own beginnings, here and below; otherwise
        // "January" would be read as Jan and the text "uary".
        if (starts(layout, i, "January")) { emit(Std::LongMonth, 7); continue; }
        if (starts(layout, i, "Jan")) { emit(Std::Month, 3); continue; }
        break;
      case 'M':
        if (starts(layout, i, "Monday")) { emit(Std::LongWeekDay, 6); continue; }
        if (starts(layout, i, "Mon")) { emit(Std::WeekDay, 3); continue; }
        if (starts(layout, i, "MST")) { emit(Std::TZ, 3); continue; }
        break;
      case '0':
        if (starts(layout, i, "002")) { emit(Std::ZeroYearDay, 3); continue; }
        // 01 to 06 are month, day, hour, minute, second and year in the reference time, so the
        // digit indexes the table directly.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static const Std zero[] = {Std::ZeroMonth, Std::ZeroDay, Std::ZeroHour12, Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          emit(zero[layout[i + 1] - '1'], 2);
          continue;
        }
        break;
      case '1':
        if (starts(layout, i, "15")) { emit(Std::Hour, 2); continue; }
        // A 1 that does not start 15 is the month, whatever follows: "10" is the month and then a
        // literal 0.
        emit(Std::NumMonth, 1);
        continue;
      case '2':
        if (starts(layout, i, "2006")) { emit(Std::LongYear, 4); continue; }
        emit(Std::Day, 1);
        continue;
      case '_':
        if (starts(layout, i, "_2")) {
          // In _2006 the underscore is literal text before a year, not the padding of a day.
          if (starts(layout, i, "_2006")) {
            lit.push_back('_');
            ++i;
            emit(Std::LongYear, 4);
            continue;
          }
          emit(Std::UnderDay, 2);
          continue;
        }
        if (starts(layout, i, "__2")) { emit(Std::UnderYearDay, 3); continue; }
        break;
      case '3': emit(Std::Hour12, 1); continue;
      case '4': emit(Std::Minute, 1); continue;
      case '5': emit(Std::Second, 1); continue;
      case 'P':
        if (starts(layout, i, "PM")) { emit(Std::PM, 2); continue; }
        break;
      case 'p':
        if (starts(layout, i, "pm")) { emit(Std::pm, 2); continue; }
        break;
      case '-':
        if (starts(layout, i, "-070000")) { emit(Std::NumSecondsTz, 7); continue; }
        if (starts(layout, i, "-07:00:00")) { emit(Std::NumColonSecondsTZ, 9); continue; }
        if (starts(layout, i, "-0700")) { emit(Std::NumTZ, 5); continue; }
        if (starts(layout, i, "-07:00")) { emit(Std::NumColonTZ, 6); continue; }
        if (starts(layout, i, "-07")) { emit(Std::NumShortTZ, 3); continue; }
        break;
      case 'Z':
        if (starts(layout, i, "Z070000")) { emit(Std::ISO8601SecondsTZ, 7); continue; }
        if (starts(layout, i, "Z07:00:00")) { emit(Std::ISO8601ColonSecondsTZ, 9); continue; }
        if (starts(layout, i, "Z0700")) { emit(Std::ISO8601TZ, 5); continue; }
        if (starts(layout, i, "Z07:00")) { emit(Std::ISO8601ColonTZ, 6); continue; }
        if (starts(layout, i, "Z07")) { emit(Std::ISO8601ShortTZ, 3); continue; }
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char d = layout[i + 1];
          std::size_t j = i + 1;
          while (j < layout.size() && layout[j] == d) ++j;
          // A run followed by another digit is no fraction: in "04.05" the point is literal and 05
          // the seconds.
          if (j >= layout.size() || layout[j] < '0' || layout[j] > '9') {
            // The separator ends the prefix, and i is moved past it first, so j - i counts digits
            // alone: 3 for ".000".
            lit.push_back(c);
            ++i;
            emit(d == '0' ? Std::Frac0 : Std::Frac9, j - i, static_cast<int>(j - i));
            continue;
          }
        }
        break;
      default:
        break;
    }
    lit.push_back(c);
    ++i;
  }
  if (!lit.empty()) out.push_back({lit, Std::None, 0});
  return out;
}

// Looks up the names that stand for common layouts. Any other text is taken to be a layout itself,
// so an unknown name is no error here.
std::string layout_named(const std::string& name) {
  static const std::pair<const char*, const char*> named[] = {
      {"ANSIC", "Mon Jan _2 15:04:05 2006"},
      {"UnixDate", "Mon Jan _2 15:04:05 MST 2006"},
      {"RubyDate", "Mon Jan 02 15:04:05 -0700 2006"},
      {"RFC822", "02 Jan 06 15:04 MST"},
      {"RFC822Z", "02 Jan 06 15:04 -0700"},
      {"RFC850", "Monday, 02-Jan-06 15:04:05 MST"},
      {"RFC1123", "Mon, 02 Jan 2006 15:04:05 MST"},
      {"RFC1123Z", "Mon, 02 Jan 2006 15:04:05 -0700"},
      {"RFC3339", "2006-01-02T15:04:05Z07:00"},
      {"RFC3339Nano", "2006-01-02T15:04:05.999999999Z07:00"},
      {"Kitchen", "3:04PM"},
      {"Stamp", "Jan _2 15:04:05"},
      {"StampMilli", "Jan _2 15:04:05.000"},
      {"StampMicro", "Jan _2 15:04:05.000000"},
      {"StampNano", "Jan _2 15:04:05.000000000"},
      {"DateTime", "2006-01-02 15:04:05"},
      {"DateOnly", "2006-01-02"},
      {"TimeOnly", "15:04:05"},
  };
  for (const auto& [n, l] : named) {
    if (name == n) return l;
  }
  return name;
}

void pad(std::string& out, std::int64_t v, int width, char fill = '0') {
  // The sign is not counted in the width: -5 at width 4 gives -0005.
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(fill);
  out += digits;
}

std::string format_time(std::int64_t ns, const Zone& zone, const std::string& layout) {
  Civil c = civil_of(ns, zone);
  std::string out;
  for (const Chunk& ch : chunks_of(layout)) {
    out += ch.prefix;
    // Hours 0 and 12 both show as 12, and 13 as 1.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (ch.std) {
      case Std::None: break;
      case Std::LongMonth: out += kMonths[c.month - 1]; break;
      case Std::Month: out += std::string(kMonths[c.month - 1]).substr(0, 3); break;
      case Std::NumMonth: pad(out, c.month, 1); break;
      case Std::ZeroMonth: pad(out, c.month, 2); break;
      case Std::LongWeekDay: out += kDays[c.weekday]; break;
      case Std::WeekDay: out += std::string(kDays[c.weekday]).substr(0, 3); break;
      case Std::Day: pad(out, c.day, 1); break;
      case Std::UnderDay: pad(out, c.day, 2, ' '); break;
      case Std::ZeroDay: pad(out, c.day, 2); break;
      case Std::UnderYearDay: pad(out, c.yday, 3, ' '); break;
      case Std::ZeroYearDay: pad(out, c.yday, 3); break;
      case Std::Hour: pad(out, c.hour, 2); break;
      case Std::Hour12: pad(out, hour12, 1); break;
      case Std::ZeroHour12: pad(out, hour12, 2); break;
      case Std::Minute: pad(out, c.minute, 1); break;
      case Std::ZeroMinute: pad(out, c.minute, 2); break;
      case Std::Second: pad(out, c.second, 1); break;
      case Std::ZeroSecond: pad(out, c.second, 2); break;
      case Std::LongYear: pad(out, c.year, 4); break;
      case Std::Year: pad(out, ((c.year % 100) + 100) % 100, 2); break;
      case Std::PM: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Std::pm: out += c.hour >= 12 ? "pm" : "am"; break;
      case Std::TZ:
        if (!c.abbrev.empty()) {
          out += c.abbrev;
        } else {
          pad(out, c.offset / 3600, 2);
          pad(out, std::abs(c.offset) / 60 % 60, 2);
        }
        break;
      case Std::Frac0:
      case Std::Frac9: {
        // Filled up to nine digits so that cutting keeps the leading zeros: 5000000 ns becomes
        // 005000000, and with three digits 005. The rest is cut off, not rounded.
        std::string digits = std::to_string(c.nanos);
        digits.insert(0, 9 - digits.size(), '0');
        digits.resize(static_cast<std::size_t>(std::min(ch.digits, 9)));
        // Trailing zeros go: half a second is written .5, and a whole second has no fraction at
        // all.
        if (ch.std == Std::Frac9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          if (digits.empty()) {
            // Nothing to write: drop the separator that came with the element.
            if (!out.empty() && (out.back() == '.' || out.back() == ',')) out.pop_back();
            break;
          }
        }
        out += digits;
        break;
      }
      default: {
        // Numeric zones.
        bool iso = ch.std == Std::ISO8601TZ || ch.std == Std::ISO8601SecondsTZ || ch.std == Std::ISO8601ShortTZ ||
                   ch.std == Std::ISO8601ColonTZ || ch.std == Std::ISO8601ColonSecondsTZ;
        if (iso && c.offset == 0) {
          out.push_back('Z');
          break;
        }
        int off = c.offset;
        // The sign is taken from the whole offset before abs, since -1800 seconds has 0 hours and
        // would lose it. 19800 gives +, then 19800 / 3600 = 5 and 19800 / 60 % 60 = 30.
        out.push_back(off < 0 ? '-' : '+');
        off = std::abs(off);
        pad(out, off / 3600, 2);
        bool colon = ch.std == Std::ISO8601ColonTZ || ch.std == Std::ISO8601ColonSecondsTZ ||
                     ch.std == Std::NumColonTZ || ch.std == Std::NumColonSecondsTZ;
        bool short_form = ch.std == Std::ISO8601ShortTZ || ch.std == Std::NumShortTZ;
        bool with_seconds = ch.std == Std::ISO8601SecondsTZ || ch.std == Std::ISO8601ColonSecondsTZ ||
                            ch.std == Std::NumSecondsTz || ch.std == Std::NumColonSecondsTZ;
        if (!short_form) {
          if (colon) out.push_back(':');
          pad(out, off / 60 % 60, 2);
        }
        if (with_seconds) {
          if (colon) out.push_back(':');
          pad(out, off % 60, 2);
        }
      }
    }
  }
  return out;
}

// ---- parsing -----------------------------------------------------------------------

class TimeParser {
 public:
  TimeParser(const std::string& layout, const std::string& value) : layout_(layout), value_(value) {}

  std::int64_t parse() {
    // The cursor i stays within the value; helpers take it by reference and move it past what they
    // read. A -1 marks a field that was not given. The year starts at 0, which lies outside the
    // nanosecond range, so a layout without a year ends in out_of_range.
    std::int64_t year = 0;
    int month = -1, day = -1, yday = -1, hour = 0, minute = 0, second = 0;
    std::int64_t nanos = 0;
    bool pm_set = false, pm = false;
    int offset = 0;
    std::size_t i = 0;
    const std::vector<Chunk> chunks = chunks_of(layout_);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const Chunk& ch = chunks[k];
      if (ch.std == Std::Frac9) {
        // An optional fraction: its separator ends the chunk's prefix.
        std::string lit = ch.prefix.substr(0, ch.prefix.size() - 1);
        char sep = ch.prefix.back();
        if (value_.compare(i, lit.size(), lit) != 0) fail(i, lit);
        i += lit.size();
        // A separator without a digit after it is not consumed here and is left to the next chunk.
        if (i + 1 < value_.size() && value_[i] == sep && is_digit(value_[i + 1])) {
          ++i;
          nanos = fraction(i);
        }
        continue;
      }
      if (value_.compare(i, ch.prefix.size(), ch.prefix) != 0) fail(i, ch.prefix);
      i += ch.prefix.size();
      switch (ch.std) {
        case Std::None: break;
        case Std::LongYear: year = number(i, 4, 4); break;
        case Std::Year: {
          std::int64_t y = number(i, 2, 2);
          // Two digits cover 1969 to 2068: 69 is 1969 and 68 is 2068.
          year = y >= 69 ? 1900 + y : 2000 + y;
          break;
        }
        case Std::LongMonth: month = name(i, kMonths, 12, false) + 1; break;
        case Std::Month: month = name(i, kMonths, 12, true) + 1; break;
        case Std::NumMonth: month = static_cast<int>(number(i, 1, 2)); break;
        case Std::ZeroMonth: month = static_cast<int>(number(i, 2, 2)); break;
        // The name has to be a weekday, but it is not compared with the date.
        case Std::LongWeekDay: name(i, kDays, 7, false); break;
        case Std::WeekDay: name(i, kDays, 7, true); break;
        case Std::Day: day = static_cast<int>(number(i, 1, 2)); break;
        case Std::UnderDay:
          if (i < value_.size() && value_[i] == ' ') ++i;
          day = static_cast<int>(number(i, 1, 2));
          break;
        case Std::ZeroDay: day = static_cast<int>(number(i, 2, 2)); break;
        case Std::UnderYearDay:
          while (i < value_.size() && value_[i] == ' ') ++i;
          yday = static_cast<int>(number(i, 1, 3));
          break;
        case Std::ZeroYearDay: yday = static_cast<int>(number(i, 3, 3)); break;
        case Std::Hour: hour = static_cast<int>(number(i, 1, 2)); break;
        case Std::Hour12: hour = static_cast<int>(number(i, 1, 2)); break;
        case Std::ZeroHour12: hour = static_cast<int>(number(i, 2, 2)); break;
        case Std::Minute: minute = static_cast<int>(number(i, 1, 2)); break;
        case Std::ZeroMinute: minute = static_cast<int>(number(i, 2, 2)); break;
        case Std::Second:
        case Std::ZeroSecond: {
          second = static_cast<int>(number(i, ch.std == Std::Second ? 1 : 2, 2));
          // A fraction after the seconds is read even when the layout has none.
          bool layout_frac = k + 1 < chunks.size() && chunks[k + 1].prefix.empty() &&
                             (chunks[k + 1].std == Std::Frac0 || chunks[k + 1].std == Std::Frac9);
          if (!layout_frac && i + 1 < value_.size() && (value_[i] == '.' || value_[i] == ',') && is_digit(value_[i + 1])) {
            ++i;
            nanos = fraction(i);
          }
          break;
        }
        case Std::PM:
        case Std::pm: {
          std::string s = value_.substr(i, 2);
          if (s == "PM" || s == "pm") {
            pm = true;
          } else if (s != "AM" && s != "am") {
            fail(i, "PM");
          }
          // The hour is adjusted after the loop, since it may come later in the layout than this
          // mark.
          pm_set = true;
          i += 2;
          break;
        }
        case Std::TZ: {
          std::size_t j = i;
          while (j < value_.size() && ((value_[j] >= 'A' && value_[j] <= 'Z') || (value_[j] >= 'a' && value_[j] <= 'z'))) ++j;
          // Three or more letters pass as an abbreviation. They are not looked up: offset becomes
          // 0, so the fields are read as UTC.
          if (j - i < 3) fail(i, "MST");
          i = j;
          offset = 0;
          break;
        }
        case Std::Frac0:
        case Std::Frac9: {
          // The separator is part of the chunk's prefix.
          std::size_t start = i;
          nanos = fraction(i);
          if (i - start != static_cast<std::size_t>(ch.digits)) fail(start, "fraction");
          break;
        }
        default:
          offset = zone_offset(i, ch.std);
      }
    }
    if (i != value_.size()) fail(i, "end of value (extra text)");
    if (pm_set) {
      if (hour < 1 || hour > 12) range_fail("hour");
      // 12 PM stays 12 and 1 PM becomes 13, while 12 AM is hour 0.
      if (pm && hour < 12) hour += 12;
      if (!pm && hour == 12) hour = 0;
    }
    if (yday >= 0) {
      // Has to wait for the year, which decides whether day 366 exists. Day 60 becomes 29 February
      // in 2024 and 1 March in 2023.
      if (yday < 1 || yday > (is_leap(year) ? 366 : 365)) range_fail("day-of-year");
      std::int64_t d = days_from_civil(year, 1, 1) + yday - 1;
      std::int64_t y;
      int m, dd;
      civil_from_days(d, y, m, dd);
      // A month that was also given must agree; a day that was also given is replaced.
      if (month >= 0 && month != m) range_fail("day-of-year");
      month = m;
      day = dd;
    }
    if (month < 0) month = 1;
    if (day < 0) day = 1;
    if (month < 1 || month > 12) range_fail("month");
    // Comes after the month test, as days_in_month indexes by month. Nothing is carried over here:
    // 31 April is an error, unlike in b_add_date.
    if (day < 1 || day > days_in_month(year, month)) range_fail("day");
    if (hour > 23) range_fail("hour");
    if (minute > 59) range_fail("minute");
    if (second > 59) range_fail("second");
    std::int64_t out;
    if (!instant_of(year, month, day, hour, minute, second, nanos, offset, out)) out_of_range();
    return out;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  [[noreturn]] void fail(std::size_t at, const std::string& what) const {
    builtin_error("parsing time \"" + value_ + "\" as \"" + layout_ + "\": cannot parse \"" + value_.substr(std::min(at, value_.size())) +
                  "\" as \"" + what + "\"");
  }
  [[noreturn]] void range_fail(const char* what) const {
    builtin_error("parsing time \"" + value_ + "\": " + what + " out of range");
  }

  // Takes as many digits as it can up to max, and moves i only on success. The callers ask for
  // four digits at most, so stoll cannot overflow.
  std::int64_t number(std::size_t& i, std::size_t min, std::size_t max) {
    std::size_t j = i;
    while (j < value_.size() && j - i < max && is_digit(value_[j])) ++j;
    if (j - i < min) fail(i, "number");
    std::int64_t v = std::stoll(value_.substr(i, j - i));
    i = j;
    return v;
  }

  std::int64_t fraction(std::size_t& i) {
    std::size_t j = i;
    while (j < value_.size() && is_digit(value_[j])) ++j;
    std::string digits = value_.substr(i, j - i);
    i = j;
    // The digits are tenths, hundredths and so on, so zeros go on the right: "5" is 500000000 ns.
    // Digits past the ninth are read and dropped.
    digits.resize(9, '0');
    return std::stoll(digits.substr(0, 9));
  }

  int name(std::size_t& i, const char* const* names, int n, bool short_form) {
    for (int k = 0; k < n; ++k) {
      std::string nm = short_form ? std::string(names[k]).substr(0, 3) : names[k];
      // Case does not matter. The first name that fits wins, which is enough because none of the
      // names is the beginning of another.
      if (value_.size() - i >= nm.size() && strncasecmp(value_.c_str() + i, nm.c_str(), nm.size()) == 0) {
        i += nm.size();
        return k;
      }
    }
    fail(i, short_form ? "Jan" : "January");
  }

  int zone_offset(std::size_t& i, Std s) {
    bool iso = s == Std::ISO8601TZ || s == Std::ISO8601SecondsTZ || s == Std::ISO8601ShortTZ ||
               s == Std::ISO8601ColonTZ || s == Std::ISO8601ColonSecondsTZ;
    // Z is taken for the ISO8601 kinds alone; the Num kinds need a sign and digits.
    if (iso && i < value_.size() && value_[i] == 'Z') {
      ++i;
      return 0;
    }
    if (i >= value_.size() || (value_[i] != '+' && value_[i] != '-')) fail(i, "-07:00");
    int sign = value_[i] == '-' ? -1 : 1;
    ++i;
    bool colon = s == Std::ISO8601ColonTZ || s == Std::ISO8601ColonSecondsTZ || s == Std::NumColonTZ ||
                 s == Std::NumColonSecondsTZ;
    bool short_form = s == Std::ISO8601ShortTZ || s == Std::NumShortTZ;
    bool with_seconds = s == Std::ISO8601SecondsTZ || s == Std::ISO8601ColonSecondsTZ || s == Std::NumSecondsTz ||
                        s == Std::NumColonSecondsTZ;
    int hh = static_cast<int>(number(i, 2, 2)), mm = 0, ss = 0;
    if (!short_form) {
      if (colon) {
        if (i >= value_.size() || value_[i] != ':') fail(i, ":");
        ++i;
      }
      mm = static_cast<int>(number(i, 2, 2));
    }
    if (with_seconds) {
      if (colon) {
        if (i >= value_.size() || value_[i] != ':') fail(i, ":");
        ++i;
      }
      ss = static_cast<int>(number(i, 2, 2));
    }
    if (hh > 24 || mm > 60 || ss > 60) range_fail("time zone offset");
    // The sign covers all parts: -03:30 is -(10800 + 1800) = -12600 seconds.
    return sign * (hh * 3600 + mm * 60 + ss);
  }

  std::string layout_;
  std::string value_;
};

// ---- builtins -----------------------------------------------------------------------

Value b_parse_ns(const std::vector<Value>& a, BuiltinContext&) {
  return Value::integer(TimeParser(layout_named(str_arg(a, 0)), str_arg(a, 1)).parse());
}

Value b_parse_rfc3339_ns(const std::vector<Value>& a, BuiltinContext&) {
  return Value::integer(TimeParser("2006-01-02T15:04:05Z07:00", str_arg(a, 0)).parse());
}

Value b_parse_duration_ns(const std::vector<Value>& a, BuiltinContext&) {
  const std::string& s = str_arg(a, 0);
  auto invalid = [&]() { builtin_error("time: invalid duration \"" + s + "\""); };
  std::size_t i = 0;
  bool neg = false;
  // The sign holds for the whole duration and is applied to the sum at the end.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // A bare 0, with or without a sign, is the one number accepted without a unit.
  if (s.substr(i) == "0") return Value::integer(0);
  if (i == s.size()) invalid();
  long double total = 0;
  // Adds up pairs of number and unit: 1h30m is 3600e9 + 30 * 60e9 = 5400000000000. Units may come
  // in any order and repeat.
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t int_end = i;
    std::size_t frac_start = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
      frac_start = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      frac_end = i;
    }
    // One side of the point may be empty, as in .5s or 1.s, but not both.
    if (int_end == start && frac_end == frac_start) invalid();
    std::size_t unit_start = i;
    while (i < s.size() && s[i] != '.' && (s[i] < '0' || s[i] > '9')) ++i;
    std::string unit = s.substr(unit_start, i - unit_start);
    long double scale;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") scale = 1e3L;
    else if (unit == "ms") scale = 1e6L;
    else if (unit == "s") scale = 1e9L;
    else if (unit == "m") scale = 60e9L;
    else if (unit == "h") scale = 3600e9L;
    else {
      if (unit.empty()) builtin_error("time: missing unit in duration \"" + s + "\"");
      builtin_error("time: unknown unit \"" + unit + "\" in duration \"" + s + "\"");
    }
    long double v = int_end > start ? std::stold(s.substr(start, int_end - start)) : 0;
    if (frac_end > frac_start) v += std::stold("0." + s.substr(frac_start, frac_end - frac_start));
    total += v * scale;
    if (total > 9223372036854775807.0L) invalid();
  }
  // Fractions of a nanosecond are cut off: 1.5ns gives 1.
  std::int64_t ns = static_cast<std::int64_t>(total);
  return Value::integer(neg ? -ns : ns);
}

Value b_date(const std::vector<Value>& a, BuiltinContext&) {
  TimeArg t = time_arg(a[0], false);
  Civil c = civil_of(t.ns, t.zone);
  return Value::array({Value::integer(c.year), Value::integer(c.month), Value::integer(c.day)});
}

Value b_clock(const std::vector<Value>& a, BuiltinContext&) {
  TimeArg t = time_arg(a[0], false);
  Civil c = civil_of(t.ns, t.zone);
  return Value::array({Value::integer(c.hour), Value::integer(c.minute), Value::integer(c.second)});
}

Value b_weekday(const std::vector<Value>& a, BuiltinContext&) {
  TimeArg t = time_arg(a[0], false);
  return Value::string(kDays[civil_of(t.ns, t.zone).weekday]);
}

Value b_add_date(const std::vector<Value>& a, BuiltinContext&) {
  // Takes a plain number, not an array with a zone; the calendar steps are made in UTC.
  std::int64_t ns = ns_of(a[0]);
  std::int64_t years = int_arg(a, 1), months = int_arg(a, 2), days = int_arg(a, 3);
  Civil c = civil_of(ns, Zone::utc());
  if (std::abs(years) > 1'000'000 || std::abs(months) > 12'000'000 || std::abs(days) > 400'000'000) out_of_range();
  std::int64_t out;
  // instant_of carries over what does not fit: 31 January plus one month is day 31 of February,
  // which becomes 3 March, or 2 March in a leap year.
  if (!instant_of(c.year + years, c.month + months, c.day + days, c.hour, c.minute, c.second, c.nanos, 0, out)) {
    out_of_range();
  }
  return Value::integer(out);
}

Value b_diff(const std::vector<Value>& a, BuiltinContext&) {
  TimeArg t1 = time_arg(a[0], false);
  TimeArg t2 = time_arg(a[1], false);
  std::int64_t x = t1.ns, y = t2.ns;
  // Put in order so that the result is a distance with no negative parts.
  if (x > y) std::swap(x, y);
  // Both instants are viewed in the zone of the first operand; the zone of the second is checked
  // by time_arg and then not used.
  Civil c1 = civil_of(x, t1.zone), c2 = civil_of(y, t1.zone);
  std::int64_t year = c2.year - c1.year;
  std::int64_t month = c2.month - c1.month, day = c2.day - c1.day;
  std::int64_t hour = c2.hour - c1.hour, minute = c2.minute - c1.minute, second = c2.second - c1.second;
  // Borrows from the smallest unit upwards, so one borrow can set off the next.
  if (second < 0) { second += 60; --minute; }
  if (minute < 0) { minute += 60; --hour; }
  if (hour < 0) { hour += 24; --day; }
  if (day < 0) {
    // A borrowed month is as long as the month of the earlier date: 31 January to 1 March 2023 is
    // first 2 months and -30 days, then 1 month and 1 day.
    day += days_in_month(c1.year, c1.month);
    --month;
  }
  if (month < 0) { month += 12; --year; }
  return Value::array({Value::integer(year), Value::integer(month), Value::integer(day), Value::integer(hour),
                       Value::integer(minute), Value::integer(second)});
}

Value b_format(const std::vector<Value>& a, BuiltinContext&) {
  TimeArg t = time_arg(a[0], true);
  // The default is RFC3339 with an optional fraction, so instant 0 gives 1970-01-01T00:00:00Z.
  std::string layout = t.layout.empty() ? "2006-01-02T15:04:05.999999999Z07:00" : layout_named(t.layout);
  return Value::string(format_time(t.ns, t.zone, layout));
}

// The number is the count of operands. A time with zone and layout is one operand, an array, which
// is why time.format has 1.
const Builtin kTime[] = {
    {"time.add_date", 4, b_add_date},
    {"time.clock", 1, b_clock},
    {"time.date", 1, b_date},
    {"time.diff", 2, b_diff},
    {"time.format", 1, b_format},
    {"time.parse_duration_ns", 1, b_parse_duration_ns},
    {"time.parse_ns", 2, b_parse_ns},
    {"time.parse_rfc3339_ns", 1, b_parse_rfc3339_ns},
    {"time.weekday", 1, b_weekday},
};

}  // namespace

BuiltinTable time_builtins() { return table_of(kTime); }

}  // namespace stackvet::lang::rego::detail
