#include "bindings/src/hostlink/wire_writer.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/large_blocks.h"
#include "template-model/src/json/reader.h"

namespace stackvet::bindings::hostlink {

namespace {

constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// `s` with each ill-formed UTF-8 sequence (the longest start of a valid
// sequence, or else one byte) replaced by U+FFFD; nothing when `s` is valid.
std::optional<std::string> replaced_ill_formed(std::string_view s) {
  auto bad = template_model::json_reader::validate_utf8(s);
  if (!bad) return std::nullopt;
  std::string out;
  out.reserve(s.size() + kReplacementCharacter.size());
  while (bad) {
    out.append(s.substr(0, bad->valid_up_to));
    out.append(kReplacementCharacter);
    // A text ending inside a sequence: the rest is that sequence.
    s.remove_prefix(bad->error_len ? bad->valid_up_to + *bad->error_len : s.size());
    bad = template_model::json_reader::validate_utf8(s);
  }
  out.append(s);
  return out;
}

}  // namespace

WireWriter::~WireWriter() { free_block(data_, capacity_); }

std::uint8_t* WireWriter::grow(std::size_t n) {
  // kSpareBytes stay free after the bytes: the host reads a large result
  // where it lies, followed by zero bytes it writes there.
  if (capacity_ - length_ < n + kSpareBytes) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity - length_ < n + kSpareBytes) {
      if (capacity > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
      capacity *= 2;
    }
    void* p = std::realloc(data_, capacity);
    if (p == nullptr) throw std::bad_alloc();
    mark_large_block(p, capacity);
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = capacity;
  }
  std::uint8_t* at = data_ + length_;
  length_ += n;
  return at;
}

void WireWriter::u8(std::uint8_t v) { *grow(1) = v; }

void WireWriter::u32(std::uint32_t v) {
  std::uint8_t* p = grow(4);
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

void WireWriter::i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }

void WireWriter::u64(std::uint64_t v) {
  std::uint8_t* p = grow(8);
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

void WireWriter::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }

void WireWriter::count(std::size_t n) {
  if (n > kMaxCount)
    throw std::length_error(fmt::format("cannot serialise {} items: a count is limited to {}", n, kMaxCount));
  u32(static_cast<std::uint32_t>(n));
}

void WireWriter::text(std::string_view s) {
  if (auto replaced = replaced_ill_formed(s)) return bytes(*replaced);
  bytes(s);
}

void WireWriter::shared_text(std::string_view s) {
  if (auto it = shared_.find(absl::string_view(s.data(), s.size())); it != shared_.end()) {
    i32(-(it->second + 1));
    return;
  }
  if (shared_.size() >= kMaxCount)
    throw std::length_error(fmt::format("cannot serialise more than {} shared texts", kMaxCount));
  const auto number = static_cast<std::int32_t>(shared_.size());
  text(s);
  shared_.emplace(std::string(s), number);
}

void WireWriter::truncate(std::size_t length) {
  if (!shared_.empty()) throw std::logic_error("a writer of shared texts cannot be truncated");
  length_ = length;
}

void WireWriter::bytes(std::string_view s) {
  count(s.size());
  raw(s);
}

void WireWriter::raw_text(std::string_view s) {
  if (auto replaced = replaced_ill_formed(s)) return raw(*replaced);
  raw(s);
}

void WireWriter::raw(std::string_view s) {
  if (s.empty()) return;
  std::memcpy(grow(s.size()), s.data(), s.size());
}

void WireWriter::replace_head(std::size_t old_length, std::string_view head) {
  const std::size_t rest = length_ - old_length;
  if (head.size() > old_length) grow(head.size() - old_length);
  length_ = head.size() + rest;
  std::memmove(data_ + head.size(), data_ + old_length, rest);
  if (!head.empty()) std::memcpy(data_, head.data(), head.size());
}

ByteBuffer WireWriter::release() {
  ByteBuffer out{capacity_, length_, data_};
  data_ = nullptr;
  length_ = capacity_ = 0;
  shared_.clear();
  return out;
}

}  // namespace stackvet::bindings::hostlink
