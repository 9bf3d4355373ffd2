#include "template-model/src/reader/yaml_marks.h"

#include <algorithm>
#include <cstring>

namespace stackvet::template_model::parser::yaml {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

absl::string_view av(std::string_view s) { return absl::string_view(s.data(), s.size()); }

YamlPosition position_of(const SourceSpan& span) { return YamlPosition{span.start_line, span.start_column}; }

}  // namespace

SourceSpan span_at(std::string_view path, const YamlPosition& pos) {
  std::size_t slash = path.rfind('/');
  std::size_t length = slash == std::string_view::npos ? path.size() : path.size() - slash - 1;
  return SourceSpan{pos.line, pos.column, pos.line, pos.column + static_cast<std::uint32_t>(length)};
}

void YamlMarks::reserve_for_text(std::size_t bytes) {
  std::size_t guess = std::min<std::size_t>(bytes / 8, std::size_t{1} << 20);
  spans_.reserve(guess);
  log_.reserve(guess);
}

std::string_view YamlMarks::intern(std::string_view path) {
  return arena_ != nullptr ? arena_->store_text(path) : own_.copy(path);
}

bool YamlMarks::insert_new(std::string_view path, SourceSpan span) {
  auto [it, inserted] = spans_.try_emplace_with(path, [&](std::string_view p) { return intern(p); }, span);
  if (inserted) log_.push_back(static_cast<std::uint32_t>(it - spans_.begin()));
  return inserted;
}

void YamlMarks::set_key(std::string_view path, std::size_t key_offset, YamlPosition pos) {
  ++keys_recorded_;
  const SourceSpan span = span_at(path, pos);
  auto [it, inserted] = spans_.try_emplace_with(path, [&](std::string_view p) { return intern(p); }, span);
  if (!inserted) {
    it->second = span;
    reused_.insert(av(it->first));
  }
  log_.push_back(static_cast<std::uint32_t>(it - spans_.begin()));
  // A key with "/" makes paths that extend shorter paths of other nodes.
  if (path.find('/', key_offset) != std::string_view::npos) {
    std::string_view stored = it->first;
    for (std::size_t i = stored.find('/', key_offset); i != std::string_view::npos; i = stored.find('/', i + 1)) {
      slash_prefixes_.insert(av(stored.substr(0, i)));
    }
  }
}

void YamlMarks::set_once(std::string_view path, YamlPosition pos, bool item) {
  auto [it, inserted] =
      spans_.try_emplace_with(path, [&](std::string_view p) { return intern(p); }, span_at(path, pos));
  if (inserted) {
    log_.push_back(static_cast<std::uint32_t>(it - spans_.begin()));
  } else if (item) {
    reused_.insert(av(it->first));
  }
}

void YamlMarks::rekey(std::string_view path, std::string_view key, std::size_t since, std::uint64_t& work,
                      std::uint64_t max_work) {
  if (path.empty() || work >= max_work) return;
  std::string& keyed = keyed_;
  keyed.assign(path);
  keyed.push_back('/');
  keyed.append(key);
  if (auto it = spans_.find(path); it != spans_.end()) {
    work += keyed.size();
    insert_new(keyed, span_at(keyed, position_of(it->second)));
  }
  std::size_t from = since;
  if ((!reused_.empty() && reused_.contains(av(path))) ||
      (!slash_prefixes_.empty() && slash_prefixes_.contains(av(path)))) {
    from = 0;
  }
  const std::size_t base = path.size() + 1;
  const std::size_t keyed_size = keyed.size();
  // Copies are appended to the log after `end` and never replace an entry,
  // so inserting while scanning sees the same entries as a scan first.
  const std::size_t end = log_.size();
  for (std::size_t i = from; i < end; ++i) {
    if (++work > max_work) break;
    const std::uint32_t entry = log_[i];
    const std::string_view entry_text = entry_path(entry);
    if (entry_text.size() < base || entry_text[path.size()] != '/' || !starts_with(entry_text, path)) continue;
    keyed.resize(keyed_size);
    keyed.push_back('/');
    keyed.append(entry_text.data() + base, entry_text.size() - base);
    work += keyed.size();
    if (work > max_work) break;
    insert_new(keyed, span_at(keyed, position_of(spans_.begin()[entry].second)));
  }
}

std::optional<YamlPosition> YamlMarks::find(std::string_view path) const {
  auto it = spans_.find(path);
  if (it == spans_.end()) return std::nullopt;
  return position_of(it->second);
}

}  // namespace stackvet::template_model::parser::yaml
