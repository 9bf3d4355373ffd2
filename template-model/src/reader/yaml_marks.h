// Positions the YAML reader records under slash paths (keys and sequence
// items), with the copying of positions under short-form tag keys.
//
// Each position is kept as the span it gives the path (it ends after the
// path's last segment) in the span index the finished template carries, so
// the reader hands the index over instead of building a second one. Paths
// are stored once, in the arena of the template being read when one is
// given. A log of the entries recorded, in recording order, lets the tag
// copy visit just the entries recorded while the tagged node was open.
// Entries under the tagged node's path that were recorded before it opened
// can only come from an earlier node with the same path (a repeated key) or
// from keys that contain "/"; those paths are remembered and take the
// exhaustive scan of the log instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "template-model/src/reader/ir.h"
#include "template-model/src/reader/span.h"
#include "template-model/src/reader/text_store.h"

namespace stackvet::template_model::parser::yaml {

// A recorded position: line and column, both counted from 1.
struct YamlPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const YamlPosition&, const YamlPosition&) = default;
};

// The span of a position recorded at `path`: it ends after the path's last segment.
SourceSpan span_at(std::string_view path, const YamlPosition& pos);

class YamlMarks {
 public:
  // Paths are stored in `arena` (it must outlive the marks and the spans
  // taken from them), or in the marks' own store without one.
  explicit YamlMarks(ir::IrArena* arena = nullptr) : arena_(arena) {}

  // Records the position of a key at `path`, replacing an earlier one.
  // `key_offset` is where the key's own segment starts in `path`.
  void set_key(std::string_view path, std::size_t key_offset, YamlPosition pos);
  // Records `pos` at `path` unless the path has a position. `item` tells
  // that the node at `path` is a sequence item (not a mapping value whose
  // key was recorded already).
  void set_once(std::string_view path, YamlPosition pos, bool item);
  // Copies the position of `path` to `path/key`, and every position under
  // `path/` to the same path with `key` inserted after `path`, never
  // replacing one. `since` is the log size when the node at `path` opened.
  // `work` counts one unit per entry examined and the path bytes of every
  // entry copied; copying stops at `max_work`.
  void rekey(std::string_view path, std::string_view key, std::size_t since, std::uint64_t& work,
             std::uint64_t max_work);

  // Reserves room for the marks of a text of `bytes` bytes (a guess).
  void reserve_for_text(std::size_t bytes);

  std::size_t log_size() const { return log_.size(); }
  std::optional<YamlPosition> find(std::string_view path) const;
  std::size_t size() const { return spans_.size(); }
  // Keys recorded (set_key calls): about the member paths a template's
  // objects will have, aliases aside.
  std::size_t keys_recorded() const { return keys_recorded_; }
  // Every recorded path with its span, in the order first recorded.
  const ir::SpanIndex& spans() const { return spans_; }
  // Hands the spans over (the marks are empty afterwards). Their keys are
  // text of the arena; without one, of these marks, which must then outlive them.
  ir::SpanIndex take_spans() { return std::move(spans_); }

 private:
  std::string_view intern(std::string_view path);
  // Inserts unless present; true when inserted.
  bool insert_new(std::string_view path, SourceSpan span);
  std::string_view entry_path(std::uint32_t entry) const { return spans_.begin()[entry].first; }

  ir::IrArena* arena_;
  TextStore own_;  // path storage without an arena
  ir::SpanIndex spans_;
  // Entries (indexes into spans_) in recording order; an entry recorded
  // again appears again.
  std::vector<std::uint32_t> log_;
  absl::flat_hash_set<absl::string_view> reused_;
  absl::flat_hash_set<absl::string_view> slash_prefixes_;
  std::string keyed_;  // scratch path of the tag copy
  std::size_t keys_recorded_ = 0;
};

}  // namespace stackvet::template_model::parser::yaml
