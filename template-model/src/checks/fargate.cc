#include "template-model/src/checks/fargate.h"

#include <charconv>

#include <fmt/format.h>

#include "template-model/src/values/coerce.h"

namespace stackvet::template_model {
namespace fargate {
namespace {

struct CpuSize {
  std::string_view vcpu;
  std::int64_t units;
};
constexpr CpuSize FARGATE_CPU_SIZES[] = {
    {"0.25", 256}, {"0.5", 512},   {"1", 1024},   {"2", 2048},
    {"4", 4096},   {"8", 8192},    {"16", 16384}, {"32", 32768},
};

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_end(std::string_view s) {
  std::string_view t = coerce::trim(s);
  // Keep leading characters: only trailing white space is removed here.
  std::size_t lead = static_cast<std::size_t>(t.data() - s.data());
  return s.substr(0, lead + t.size());
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_memory_mib(std::string_view text) {
  if (text.empty() || coerce::trim(text).size() != text.size()) return std::nullopt;
  if (all_ascii_digits(text)) return parse_i64(text);
  std::string lower = ascii_lower(text);
  if (lower.size() < 2 || !lower.ends_with("gb")) return std::nullopt;
  auto decimal = parse_decimal(trim_end(std::string_view(lower).substr(0, lower.size() - 2)));
  if (!decimal) return std::nullopt;
  if (*decimal == "0.5") return 512;
  if (decimal->find('.') != std::string::npos) return std::nullopt;
  auto gb = parse_i64(*decimal);
  if (!gb || *gb >= 9007199254740992LL) return std::nullopt;
  return *gb * 1024;
}

bool in_steps(std::int64_t mib, std::int64_t low, std::int64_t high, std::int64_t step) {
  return mib >= low && mib <= high && (mib & (step - 1)) == 0;
}

bool memory_offered(std::int64_t cpu, std::int64_t mib) {
  switch (cpu) {
    case 256: return mib == 512 || mib == 1024 || mib == 2048;
    case 512: return in_steps(mib, 1024, 4096, 1024);
    case 1024: return in_steps(mib, 2048, 8192, 1024);
    case 2048: return in_steps(mib, 4096, 16384, 1024);
    case 4096: return in_steps(mib, 8192, 30720, 1024);
    case 8192: return in_steps(mib, 16384, 61440, 4096);
    case 16384: return in_steps(mib, 32768, 122880, 8192);
    case 32768: return mib == 61440 || mib == 122880 || mib == 249856;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> parse_decimal(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  std::size_t dot = text.find('.');
  std::string_view integer = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (fraction.find('.') != std::string_view::npos) return std::nullopt;
  if (integer.empty() && fraction.empty()) return std::nullopt;
  for (char c : integer)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : fraction)
    if (c < '0' || c > '9') return std::nullopt;
  while (!integer.empty() && integer[0] == '0') integer.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out = integer.empty() ? "0" : std::string(integer);
  if (!fraction.empty()) out += "." + std::string(fraction);
  return out;
}

std::optional<std::int64_t> parse_cpu_units(std::string_view text) {
  if (coerce::trim(text).size() != text.size()) return std::nullopt;
  if (all_ascii_digits(text)) {
    for (const auto& size : FARGATE_CPU_SIZES)
      if (text == std::to_string(size.units)) return size.units;
    return std::nullopt;
  }
  std::string lower = ascii_lower(text);
  if (lower.size() <= 4 || !lower.ends_with("vcpu")) return std::nullopt;
  auto decimal = parse_decimal(trim_end(std::string_view(lower).substr(0, lower.size() - 4)));
  if (!decimal) return std::nullopt;
  for (const auto& size : FARGATE_CPU_SIZES)
    if (*decimal == size.vcpu) return size.units;
  return std::nullopt;
}

std::optional<bool> cpu_is_offered(const JsonData& cpu) {
  auto text = coerce::port_to_string(cpu);
  if (!text) return std::nullopt;
  return parse_cpu_units(*text).has_value();
}

std::optional<bool> task_size_is_offered(const JsonData& cpu, const JsonData& memory) {
  auto cpu_text = coerce::port_to_string(cpu);
  auto memory_text = coerce::port_to_string(memory);
  if (!cpu_text || !memory_text) return std::nullopt;
  auto units = parse_cpu_units(*cpu_text);
  if (!units) return false;
  auto mib = parse_memory_mib(*memory_text);
  if (!mib) return false;
  return memory_offered(*units, *mib);
}

}  // namespace fargate

namespace checks {

std::string primary_identifier_conflict_message(std::string_view type_name, const std::vector<std::string>& names,
                                                const std::vector<std::string>& values,
                                                const std::set<std::string>& resources) {
  std::string list = "{";
  bool first = true;
  for (const auto& r : resources) {  // std::set iterates in ascending byte order
    if (!first) list += ", ";
    list += "'" + r + "'";
    first = false;
  }
  list += "}";
  if (type_name == "AWS::S3::BucketPolicy" && names.size() == 1 && names[0] == "Bucket" && values.size() == 1)
    return fmt::format("Only one {} resource can target a given bucket; resources {} all target bucket '{}'",
                       "AWS::S3::BucketPolicy", list, values[0]);
  std::string pairs = "{";
  for (std::size_t i = 0; i < std::min(names.size(), values.size()); ++i) {
    if (i > 0) pairs += ", ";
    pairs += "'" + names[i] + "': '" + values[i] + "'";
  }
  pairs += "}";
  return fmt::format("Primary identifiers {} should have unique values across the resources {}", pairs, list);
}

}  // namespace checks
}  // namespace stackvet::template_model
