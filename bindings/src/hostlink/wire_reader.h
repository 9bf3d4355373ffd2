// WireReader: a forward cursor over one serialised argument.
//
//   WireReader r(bytes);
//   std::string name = r.text();
//   std::optional<bool> strict = r.optional([&] { return r.boolean(); });
//   std::vector<std::string> ids = r.list([&] { return r.text(); });
//   r.finish();                                 // bytes left over are an error
//   if (!r.ok()) return Err(LiftError{r.error()});
//
// Big-endian numbers; texts and byte sequences as a signed 32-bit count and
// the bytes; an optional value as a tag byte 0 or 1 and the value; lists as a
// count and the items. The first failure is kept and every later read
// returns an empty value without touching the bytes, so a reader of a whole
// record runs to its end and checks ok() once. Counts read off the wire are
// never used to reserve memory: each item must be present before it is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace stackvet::bindings::hostlink {

// A reading failure, in the reader's words.
struct LiftError {
  std::string message;
  friend bool operator==(const LiftError&, const LiftError&) = default;
};

// The UTF-8 check of texts: nothing for valid text, else "invalid utf-8
// sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence
// from index {}" (when the text ends inside a character).
std::optional<std::string> check_utf8(std::string_view text);

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return !failed_; }
  const std::string& error() const { return error_; }
  // Records the first failure; later ones are ignored.
  void fail(std::string message);
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint8_t u8();
  std::uint32_t u32();
  std::int32_t i32();
  std::uint64_t u64();
  std::int64_t i64();
  double f64();
  // One byte, 0 or 1.
  bool boolean();
  // A signed 32-bit count that must not be negative.
  std::size_t count();
  // Count, bytes, UTF-8 check.
  std::string text();
  // Count and raw bytes.
  std::string bytes();

  // A signed 32-bit variant index counted from 1; outside 1..variants fails
  // with "Invalid {enum_name} enum value: {index}". Returns the index - 1.
  std::uint32_t variant(std::string_view enum_name, std::uint32_t variants);

  // Tag byte, then the value when the tag is 1.
  template <typename F>
  auto optional(F&& read) -> std::optional<std::invoke_result_t<F&>> {
    std::uint8_t tag = u8();
    if (!ok() || tag == 0) return std::nullopt;
    if (tag != 1) {
      fail("unexpected tag byte for Option");
      return std::nullopt;
    }
    auto value = read();
    if (!ok()) return std::nullopt;
    return value;
  }

  // Count, then the items; stops at the first failure. Every item takes at
  // least one byte, so a count beyond the bytes left ends in a failure.
  template <typename F>
  auto list(F&& read) -> std::vector<std::invoke_result_t<F&>> {
    std::vector<std::invoke_result_t<F&>> items;
    std::size_t n = count();
    for (std::size_t i = 0; i < n && ok(); ++i) {
      auto item = read();
      if (ok()) items.push_back(std::move(item));
    }
    return items;
  }

  // A top-level argument must be used up exactly: "junk data left in buffer
  // after lifting (count: {})" otherwise.
  void finish();

 private:
  // Whether `n` more bytes are there; fails with "not enough bytes remaining
  // in buffer ({} < {})" if not.
  bool need(std::size_t n);
  std::uint64_t big_endian(std::size_t n);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace stackvet::bindings::hostlink
