#include "data-source/src/embedded_data.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstring>
#include <memory>

#define STACKVET_EMBEDDED_DOCUMENT(NAME, accessor, expanded)    \
  extern "C" const unsigned char stackvet_doc_##accessor##_begin[]; \
  extern "C" const unsigned char stackvet_doc_##accessor##_end[];
#include "data-source/src/embedded_documents.inc"
#undef STACKVET_EMBEDDED_DOCUMENT

namespace stackvet::data_source {

namespace {

std::atomic<std::size_t> g_expansion_runs{0};

struct DStreamFree {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

[[noreturn]] void fail(std::string_view what, std::string_view name, std::string_view why) {
  std::string msg(what);
  msg += name;
  msg += ": ";
  msg += why;
  throw EmbeddedDataError(msg);
}

}  // namespace

ExpandedText expand_frame(std::string_view name, std::span<const unsigned char> frame,
                         std::size_t capacity_hint) {
  g_expansion_runs.fetch_add(1, std::memory_order_relaxed);

  // A frame must open with the Zstandard magic number.
  if (frame.size() < 4) fail("zstd stream init ", name, ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
  const std::uint32_t magic = static_cast<std::uint32_t>(frame[0]) |
                              static_cast<std::uint32_t>(frame[1]) << 8 |
                              static_cast<std::uint32_t>(frame[2]) << 16 |
                              static_cast<std::uint32_t>(frame[3]) << 24;
  if (magic != ZSTD_MAGICNUMBER) {
    fail("zstd stream init ", name, ZSTD_getErrorString(ZSTD_error_prefix_unknown));
  }

  // The usual case: the recorded length holds the whole output and the text
  // is exactly one frame, decoded in one call straight into the buffer.
  // Anything else (a short hint, trailing bytes, a faulty frame) takes the
  // streaming path below, which words every fault.
  if (capacity_hint > 0 && ZSTD_findFrameCompressedSize(frame.data(), frame.size()) == frame.size()) {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (dctx) {
      std::unique_ptr<char[]> out(new char[capacity_hint]);
      std::size_t n = ZSTD_decompressDCtx(dctx.get(), out.get(), capacity_hint, frame.data(), frame.size());
      if (!ZSTD_isError(n)) return ExpandedText(std::move(out), n);
    }
  }

  std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  if (!stream) fail("zstd stream init ", name, ZSTD_getErrorString(ZSTD_error_memory_allocation));
  std::size_t rc = ZSTD_initDStream(stream.get());
  if (ZSTD_isError(rc)) fail("zstd stream init ", name, ZSTD_getErrorName(rc));

  // The recorded length is a capacity hint only: a longer output grows the buffer.
  std::size_t capacity = capacity_hint > 0 ? capacity_hint : 64;
  std::unique_ptr<char[]> out(new char[capacity]);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    if (produced == capacity) {
      std::unique_ptr<char[]> grown(new char[capacity * 2]);
      std::memcpy(grown.get(), out.get(), produced);
      out = std::move(grown);
      capacity *= 2;
    }
    ZSTD_outBuffer o{out.get() + produced, capacity - produced, 0};
    rc = ZSTD_decompressStream(stream.get(), &o, &in);
    produced += o.pos;
    if (ZSTD_isError(rc)) fail("zstd decode ", name, ZSTD_getErrorName(rc));
    if (rc == 0) break;  // frame complete
    if (in.pos == in.size && o.pos < o.size) {
      // Input used up, output not full, frame not finished: truncated frame.
      fail("zstd decode ", name, ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    }
  }
  return ExpandedText(std::move(out), produced);
}

std::string_view EmbeddedDocument::text() const {
  std::call_once(once_, [this] {
    try {
      buffer_ = expand_frame(name_, compressed(), expanded_length_);
    } catch (const EmbeddedDataError& e) {
      error_ = e.what();
    }
  });
  if (!error_.empty()) throw EmbeddedDataError(error_);
  return buffer_;
}

namespace detail {
std::size_t expansion_runs() { return g_expansion_runs.load(std::memory_order_relaxed); }
}  // namespace detail

#define STACKVET_EMBEDDED_DOCUMENT(NAME, accessor, expanded)                              \
  const EmbeddedDocument NAME{#NAME, stackvet_doc_##accessor##_begin,                     \
                              stackvet_doc_##accessor##_end, expanded};                   \
  std::string_view accessor() { return NAME.text(); }
#include "data-source/src/embedded_documents.inc"
#undef STACKVET_EMBEDDED_DOCUMENT

}  // namespace stackvet::data_source
