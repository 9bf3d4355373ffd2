// The reference documents carried inside the library.
//
// Each document is a JSON text stored as one Zstandard frame in read-only
// data. It is expanded on first use into a process-wide buffer that is never
// freed or changed, so the returned view stays valid for the whole process:
//
//   std::string_view text = data_source::compiled_schemas();
//
// A frame that cannot be expanded is a fault of the library image: the
// accessor throws EmbeddedDataError ("zstd stream init NAME: ..." or
// "zstd decode NAME: ..."), and every later call for the same document throws
// the same error again without decoding.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace stackvet::data_source {

class EmbeddedDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An expanded text: a buffer of exactly its length, not zero-filled before
// the decoder writes it.
class ExpandedText {
 public:
  ExpandedText() = default;
  ExpandedText(std::unique_ptr<char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

class EmbeddedDocument {
 public:
  constexpr EmbeddedDocument(std::string_view name, const unsigned char* begin,
                             const unsigned char* end, std::size_t expanded_length)
      : name_(name), begin_(begin), end_(end), expanded_length_(expanded_length) {}
  EmbeddedDocument(const EmbeddedDocument&) = delete;
  EmbeddedDocument& operator=(const EmbeddedDocument&) = delete;

  std::string_view name() const { return name_; }
  std::span<const unsigned char> compressed() const {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }
  // Length of the JSON text as recorded when the frame was written.
  std::size_t expanded_length() const { return expanded_length_; }

  // The expanded JSON text; the first call expands the frame, concurrent
  // first callers wait for that one expansion. Throws EmbeddedDataError.
  std::string_view text() const;

 private:
  std::string_view name_;
  const unsigned char* begin_;
  const unsigned char* end_;
  std::size_t expanded_length_;
  mutable std::once_flag once_;
  mutable ExpandedText buffer_;
  mutable std::string error_;  // non-empty once the expansion failed
};

// Expands one whole frame; `capacity_hint` sizes the first output buffer.
// Throws EmbeddedDataError with the document name in the message.
ExpandedText expand_frame(std::string_view name, std::span<const unsigned char> frame,
                         std::size_t capacity_hint);

namespace detail {
// Number of expansions run in this process (for tests of the run-once rule).
std::size_t expansion_runs();
}  // namespace detail

#define STACKVET_EMBEDDED_DOCUMENT(NAME, accessor, expanded) \
  extern const EmbeddedDocument NAME;                        \
  std::string_view accessor();
#include "data-source/src/embedded_documents.inc"
#undef STACKVET_EMBEDDED_DOCUMENT

}  // namespace stackvet::data_source
