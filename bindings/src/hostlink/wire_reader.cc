#include "bindings/src/hostlink/wire_reader.h"

#include <bit>

#include <fmt/format.h>

namespace stackvet::bindings::hostlink {

std::optional<std::string> check_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Width of the sequence and the range of its second byte; the third and
    // fourth bytes are plain continuation bytes.
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Length of the invalid sequence: the bytes that formed a valid prefix.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      unsigned char c = s[i + k];
      bool valid = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

void WireReader::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
}

bool WireReader::need(std::size_t n) {
  if (failed_) return false;
  if (remaining() < n) {
    fail(fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), n));
    return false;
  }
  return true;
}

std::uint64_t WireReader::big_endian(std::size_t n) {
  if (!need(n)) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
  pos_ += n;
  return v;
}

std::uint8_t WireReader::u8() { return static_cast<std::uint8_t>(big_endian(1)); }
std::uint32_t WireReader::u32() { return static_cast<std::uint32_t>(big_endian(4)); }
std::int32_t WireReader::i32() { return static_cast<std::int32_t>(u32()); }
std::uint64_t WireReader::u64() { return big_endian(8); }
std::int64_t WireReader::i64() { return static_cast<std::int64_t>(u64()); }
double WireReader::f64() { return std::bit_cast<double>(u64()); }

bool WireReader::boolean() {
  std::uint8_t b = u8();
  if (!ok()) return false;
  if (b > 1) {
    fail("unexpected byte for Boolean");
    return false;
  }
  return b == 1;
}

std::size_t WireReader::count() {
  std::int32_t n = i32();
  if (!ok()) return 0;
  if (n < 0) {
    fail("out of range integral type conversion attempted");
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::string WireReader::bytes() {
  std::size_t n = count();
  if (!need(n)) return {};
  std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  pos_ += n;
  return out;
}

std::string WireReader::text() {
  std::size_t n = count();
  if (!need(n)) return {};
  std::string_view view(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  if (auto bad = check_utf8(view)) {
    fail(std::move(*bad));
    return {};
  }
  pos_ += n;
  return std::string(view);
}

std::uint32_t WireReader::variant(std::string_view enum_name, std::uint32_t variants) {
  std::int32_t index = i32();
  if (!ok()) return 0;
  if (index < 1 || static_cast<std::uint32_t>(index) > variants) {
    fail(fmt::format("Invalid {} enum value: {}", enum_name, index));
    return 0;
  }
  return static_cast<std::uint32_t>(index - 1);
}

void WireReader::finish() {
  if (ok() && remaining() != 0) fail(fmt::format("junk data left in buffer after lifting (count: {})", remaining()));
}

}  // namespace stackvet::bindings::hostlink
