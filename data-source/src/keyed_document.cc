#include "data-source/src/keyed_document.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "data-source/src/embedded_data.h"

namespace stackvet::data_source {

namespace {
std::atomic<std::size_t> g_chunk_expansions{0};
}  // namespace

struct KeyedDocument::ChunkState {
  std::once_flag once;
  ExpandedText text;
  std::string error;  // non-empty once the expansion failed
};

KeyedDocument::KeyedDocument(std::string_view name, const char* names, std::span<const Member> members,
                             std::span<const Chunk> chunks, const unsigned char* frames)
    : name_(name),
      names_(names),
      members_(members),
      chunks_(chunks),
      frames_(frames),
      state_(new ChunkState[chunks.size()]) {}

KeyedDocument::~KeyedDocument() = default;

std::optional<std::size_t> KeyedDocument::index_of(std::string_view name) const {
  auto name_of = [this](const Member& m) { return std::string_view(names_ + m.name_offset, m.name_length); };
  auto it = std::lower_bound(members_.begin(), members_.end(), name,
                             [&](const Member& m, std::string_view n) { return name_of(m) < n; });
  if (it == members_.end() || name_of(*it) != name) return std::nullopt;
  return static_cast<std::size_t>(it - members_.begin());
}

std::string_view KeyedDocument::chunk_text(std::uint32_t chunk) const {
  ChunkState& state = state_[chunk];
  std::call_once(state.once, [&] {
    g_chunk_expansions.fetch_add(1, std::memory_order_relaxed);
    const Chunk& c = chunks_[chunk];
    try {
      state.text = expand_frame(name_, {frames_ + c.offset, c.size}, c.expanded);
    } catch (const EmbeddedDataError& e) {
      state.error = e.what();
    }
  });
  if (!state.error.empty()) throw EmbeddedDataError(state.error);
  return state.text;
}

std::string_view KeyedDocument::value_at(std::size_t i) const {
  const Member& m = members_[i];
  std::string_view text = chunk_text(m.chunk);
  if (m.offset > text.size() || m.length > text.size() - m.offset) {
    throw EmbeddedDataError("zstd decode " + std::string(name_) + ": expanded chunk shorter than its index");
  }
  return text.substr(m.offset, m.length);
}

std::optional<std::string_view> KeyedDocument::find(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::nullopt;
  return value_at(*i);
}

namespace detail {
std::size_t chunk_expansions() { return g_chunk_expansions.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace stackvet::data_source
