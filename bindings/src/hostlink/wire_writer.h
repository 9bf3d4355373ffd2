// WireWriter: builds one serialised result in a growable buffer of the
// library's allocator, handed to the host without a copy.
//
//   WireWriter w;
//   w.text(report.file_path);
//   w.variant(1);                 // the first variant of an enumeration
//   w.optional(span, [&](const SourceSpan& s) { write_span(w, s); });
//   ByteBuffer result = w.release();
//
// A text, byte sequence, list or map of more than 2147483647 items cannot be
// written: count() throws std::length_error and the entry point reports the
// call as an unexpected failure.
//
// Every text written is valid UTF-8: a text may carry bytes that are not
// (a caller rule can build any bytes), and each ill-formed sequence of those
// is written as U+FFFD, so that the host can always read the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "bindings/src/hostlink/ffi.h"

namespace stackvet::bindings::hostlink {

class WireWriter {
 public:
  WireWriter() = default;
  ~WireWriter();
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  void u8(std::uint8_t v);
  void u32(std::uint32_t v);
  void i32(std::int32_t v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void f64(double v);
  void boolean(bool v) { u8(v ? 1 : 0); }
  // A signed 32-bit count.
  void count(std::size_t n);
  // Count and bytes of a text, ill-formed UTF-8 sequences replaced.
  void text(std::string_view s);
  // A text of a kind that repeats within one result (names, paths, kinds of
  // reference records), read by the host as a shared text: the first time
  // as text() writes it, every later time as the negative count -(n + 1)
  // naming the n-th shared text of the result (from 0). A writer that writes
  // shared texts is not truncated (the host would count texts it never sees).
  void shared_text(std::string_view s);
  // Count and bytes, as they are.
  void bytes(std::string_view s);
  // Raw bytes without a count.
  void raw(std::string_view s);
  // A text without a count (a top-level text result), replaced as by text().
  void raw_text(std::string_view s);
  // The variant index counted from 1 of the variant at `position` (from 0).
  void variant(std::uint32_t position) { i32(static_cast<std::int32_t>(position + 1)); }
  void tag(bool present) { u8(present ? 1 : 0); }

  template <typename T, typename F>
  void optional(const std::optional<T>& value, F&& write) {
    tag(value.has_value());
    if (value) write(*value);
  }

  // Free bytes the buffer keeps after what was written (the host pads a
  // result it reads in place with them).
  static constexpr std::size_t kSpareBytes = 8;

  std::size_t size() const { return length_; }
  // Drops the bytes from `length` on (length <= size()); not after a shared text.
  void truncate(std::size_t length);
  // Replaces the first `old_length` bytes with `head`, moving the rest.
  void replace_head(std::size_t old_length, std::string_view head);
  const std::uint8_t* data() const { return data_; }
  // Hands the bytes over; the writer is empty afterwards.
  ByteBuffer release();

 private:
  std::uint8_t* grow(std::size_t n);

  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  // Each shared text written, by its bytes as given, with its number.
  absl::flat_hash_map<std::string, std::int32_t> shared_;
};

}  // namespace stackvet::bindings::hostlink
