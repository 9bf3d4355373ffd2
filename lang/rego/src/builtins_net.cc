// net.cidr_*: IPv4 and IPv6 addresses and networks.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "lang/rego/src/builtins_util.h"

namespace stackvet::lang::rego::detail {
namespace {

using U128 = unsigned __int128;

struct Net {
  bool v6 = false;
  U128 addr = 0;  // the address as written (host bits kept)
  int prefix = 0;
  int bits() const { return v6 ? 128 : 32; }
  U128 mask() const {
    if (prefix == 0) return 0;
    U128 all = v6 ? ~U128{0} : U128{0xFFFFFFFFu};
    return (all << (bits() - prefix)) & all;
  }
  U128 network() const { return addr & mask(); }
  U128 last() const {
    U128 all = v6 ? ~U128{0} : U128{0xFFFFFFFFu};
    return network() | (~mask() & all);
  }
};

bool parse_decimal(const std::string& s, int max, int& out) {
  if (s.empty() || s.size() > 3) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

bool parse_v4(const std::string& s, std::uint32_t& out) {
  std::uint32_t v = 0;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    int octet;
    if (!parse_decimal(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start), 255, octet)) {
      return false;
    }
    v = (v << 8) | static_cast<std::uint32_t>(octet);
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return false;
  out = v;
  return true;
}

bool parse_v6(const std::string& s, U128& out) {
  if (s.size() < 2 || s.size() > 45) return false;
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  std::size_t i = 0;
  if (s.compare(0, 2, "::") == 0) {
    compressed = true;
    i = 2;
  }
  std::vector<std::uint16_t>* groups = compressed ? &tail : &head;
  while (i < s.size()) {
    std::size_t end = s.find(':', i);
    std::string part = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (part.find('.') != std::string::npos) {
      // An embedded IPv4 address ends the text.
      std::uint32_t v4;
      if (end != std::string::npos || !parse_v4(part, v4)) return false;
      groups->push_back(static_cast<std::uint16_t>(v4 >> 16));
      groups->push_back(static_cast<std::uint16_t>(v4 & 0xFFFF));
      i = s.size();
      break;
    }
    if (part.empty() || part.size() > 4) return false;
    std::uint32_t g = 0;
    for (char c : part) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      g = g * 16 + static_cast<std::uint32_t>(d);
    }
    groups->push_back(static_cast<std::uint16_t>(g));
    if (end == std::string::npos) {
      i = s.size();
      break;
    }
    if (end + 1 < s.size() && s[end + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      groups = &tail;
      i = end + 2;
      if (i == s.size()) break;
    } else {
      if (end + 1 == s.size()) return false;
      i = end + 1;
    }
  }
  std::size_t n = head.size() + tail.size();
  if (compressed ? n > 7 : n != 8) return false;
  U128 v = 0;
  for (auto g : head) v = (v << 16) | g;
  for (std::size_t z = 0; z < 8 - n; ++z) v <<= 16;
  for (auto g : tail) v = (v << 16) | g;
  out = v;
  return true;
}

bool parse_ip(const std::string& s, Net& out) {
  std::uint32_t v4;
  if (parse_v4(s, v4)) {
    out = {false, v4, 32};
    return true;
  }
  U128 v6;
  if (s.find(':') != std::string::npos && parse_v6(s, v6)) {
    out = {true, v6, 128};
    return true;
  }
  return false;
}

bool parse_cidr(const std::string& s, Net& out) {
  std::size_t slash = s.find('/');
  if (slash == std::string::npos) return false;
  if (!parse_ip(s.substr(0, slash), out)) return false;
  int prefix;
  if (!parse_decimal(s.substr(slash + 1), out.bits(), prefix)) return false;
  out.prefix = prefix;
  return true;
}

Net cidr_arg(const std::vector<Value>& a, int i) {
  const std::string& s = str_arg(a, i);
  Net n;
  if (!parse_cidr(s, n)) builtin_error("invalid CIDR address: " + s);
  return n;
}

// A network, or an address as the network of that one address.
Net cidr_or_ip(const std::string& s) {
  Net n;
  if (parse_cidr(s, n) || parse_ip(s, n)) return n;
  builtin_error("invalid CIDR address: " + s);
}

bool contains(const Net& outer, const Net& inner) {
  if (outer.v6 != inner.v6 || inner.prefix < outer.prefix) return false;
  return (inner.addr & outer.mask()) == outer.network();
}

std::string ip_text(bool v6, U128 addr) {
  char buf[64];
  if (!v6) {
    auto v = static_cast<std::uint32_t>(addr);
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    return buf;
  }
  std::uint16_t g[8];
  for (int i = 7; i >= 0; --i) {
    g[i] = static_cast<std::uint16_t>(addr & 0xFFFF);
    addr >>= 16;
  }
  // The longest run of two or more zero groups is written "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ":";
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

Value b_cidr_contains(const std::vector<Value>& a, BuiltinContext&) {
  Net outer = cidr_arg(a, 0);
  Net inner = cidr_or_ip(str_arg(a, 1));
  return Value::boolean(contains(outer, inner));
}

Value b_cidr_intersects(const std::vector<Value>& a, BuiltinContext&) {
  Net x = cidr_arg(a, 0);
  Net y = cidr_arg(a, 1);
  if (x.v6 != y.v6) return Value::boolean(false);
  return Value::boolean(contains(x, y) || contains(y, x));
}

Value b_cidr_overlap(const std::vector<Value>& a, BuiltinContext&) {
  Net outer = cidr_arg(a, 0);
  const std::string& s = str_arg(a, 1);
  Net ip;
  if (!parse_ip(s, ip)) builtin_error("invalid IP address: " + s);
  return Value::boolean(contains(outer, ip));
}

Value b_cidr_is_valid(const std::vector<Value>& a, BuiltinContext&) {
  Net n;
  return Value::boolean(a[0].is_string() && parse_cidr(a[0].str(), n));
}

Value b_cidr_expand(const std::vector<Value>& a, BuiltinContext& ctx) {
  Net n = cidr_arg(a, 0);
  int host_bits = n.bits() - n.prefix;
  check_elements(host_bits >= 63 ? UINT64_MAX : std::uint64_t{1} << host_bits);
  if (host_bits > 30) builtin_error("network too large to expand: " + str_arg(a, 0));
  Array out;
  for (U128 ip = n.network();; ++ip) {
    ctx.charge(1);
    out.push_back(Value::string(ip_text(n.v6, ip)));
    if (ip == n.last()) break;
  }
  return Value::array(std::move(out));
}

Value b_cidr_merge(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Array& list = collection_arg(a, 0);
  ctx.charge(list.size() * static_cast<std::uint64_t>(std::bit_width(list.size())));
  std::vector<Net> nets;
  for (const auto& e : list) {
    if (!e.is_string()) type_error(1, "set or array of strings", a[0]);
    const std::string& s = e.str();
    Net n;
    if (!parse_cidr(s, n)) {
      if (!parse_ip(s, n)) builtin_error("invalid IP address: " + s);
      if (n.v6) builtin_error("IPv6 invalid: needs prefix length");
      // A bare IPv4 address stands for its classful network.
      std::uint32_t first = static_cast<std::uint32_t>(n.addr >> 24);
      n.prefix = first < 128 ? 8 : first < 192 ? 16 : first < 224 ? 24 : 32;
    }
    n.addr = n.network();
    nets.push_back(n);
  }
  std::sort(nets.begin(), nets.end(), [](const Net& x, const Net& y) {
    if (x.v6 != y.v6) return !x.v6;
    if (x.addr != y.addr) return x.addr < y.addr;
    return x.prefix < y.prefix;
  });
  std::vector<Net> out;
  for (const Net& n : nets) {
    if (!out.empty() && contains(out.back(), n)) continue;
    out.push_back(n);
    // Two halves of one network become that network.
    while (out.size() >= 2) {
      Net& lo = out[out.size() - 2];
      Net& hi = out.back();
      if (lo.v6 != hi.v6 || lo.prefix != hi.prefix || lo.prefix == 0) break;
      Net parent{lo.v6, lo.addr, lo.prefix - 1};
      parent.addr = parent.network();
      if (parent.addr != lo.addr || (lo.addr | (U128{1} << (lo.bits() - lo.prefix))) != hi.addr) break;
      out.pop_back();
      out.back() = parent;
    }
  }
  Array result;
  for (const Net& n : out) result.push_back(Value::string(ip_text(n.v6, n.addr) + "/" + std::to_string(n.prefix)));
  return Value::array(std::move(result));
}

// Elements of a cidr_contains_matches operand: (key, address text).
std::vector<std::pair<Value, std::string>> match_operand(const Value& v, int operand) {
  std::vector<std::pair<Value, std::string>> out;
  auto text_of = [&](const Value& e) -> std::string {
    if (e.is_string()) return e.str();
    if (e.is_array() && e.size() > 0 && e.items()[0].is_string()) return e.items()[0].str();
    builtin_error("operand " + std::to_string(operand) + ": element must be string or non-empty array");
  };
  switch (v.kind()) {
    case Kind::String:
      out.emplace_back(v, v.str());
      break;
    case Kind::Array:
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        out.emplace_back(Value::integer(static_cast<std::int64_t>(i)), text_of(v.items()[i]));
      }
      break;
    case Kind::Set:
      for (const auto& e : v.items()) out.emplace_back(e, text_of(e));
      break;
    case Kind::Object:
      for (const auto& [k, e] : v.entries()) out.emplace_back(k, text_of(e));
      break;
    default:
      type_error(operand, "one of {string, array, set, object}", v);
  }
  return out;
}

// Every pair of a network and an item is tested: the work is the product of
// the operands' sizes, charged one network at a time.
Value b_cidr_contains_matches(const std::vector<Value>& a, BuiltinContext& ctx) {
  auto cidrs = match_operand(a[0], 1);
  auto items = match_operand(a[1], 2);
  ctx.charge(cidrs.size() + items.size());
  std::vector<Net> inner;
  for (const auto& [k, s] : items) inner.push_back(cidr_or_ip(s));
  std::vector<Value> out;
  for (const auto& [ck, cs] : cidrs) {
    ctx.charge(items.size());
    Net outer;
    if (!parse_cidr(cs, outer)) builtin_error("invalid CIDR address: " + cs);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (contains(outer, inner[i])) {
        out.push_back(Value::array({ck, items[i].first}));
        check_elements(out.size());
      }
    }
  }
  return Value::set(std::move(out));
}

const Builtin kNet[] = {
    {"net.cidr_contains", 2, b_cidr_contains},
    {"net.cidr_contains_matches", 2, b_cidr_contains_matches},
    {"net.cidr_expand", 1, b_cidr_expand},
    {"net.cidr_intersects", 2, b_cidr_intersects},
    {"net.cidr_is_valid", 1, b_cidr_is_valid},
    {"net.cidr_merge", 1, b_cidr_merge},
    {"net.cidr_overlap", 2, b_cidr_overlap},
};

}  // namespace

BuiltinTable net_builtins() { return table_of(kNet); }

}  // namespace stackvet::lang::rego::detail
