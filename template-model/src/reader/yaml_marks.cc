#include "template-model/src/reader/yaml_marks.h"

#include <algorithm>
#include <cstring>

namespace stackvet::template_model::parser::yaml {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool starts_with(absl::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

absl::string_view av(std::string_view s) { return absl::string_view(s.data(), s.size()); }
std::string_view sv(absl::string_view s) { return std::string_view(s.data(), s.size()); }

}  // namespace

void YamlMarks::reserve_for_text(std::size_t bytes) {
  std::size_t guess = std::min<std::size_t>(bytes / 8, std::size_t{1} << 20);
  map_.reserve(guess);
  log_.reserve(guess);
}

std::string_view YamlMarks::intern(std::string_view path) {
  if (path.size() > kChunk / 4) {
    large_.push_back(std::make_unique<char[]>(path.size()));
    std::memcpy(large_.back().get(), path.data(), path.size());
    return std::string_view(large_.back().get(), path.size());
  }
  if (chunks_.empty() || chunk_used_ + path.size() > kChunk) {
    chunks_.push_back(std::make_unique<char[]>(kChunk));
    chunk_used_ = 0;
  }
  char* dst = chunks_.back().get() + chunk_used_;
  std::memcpy(dst, path.data(), path.size());
  chunk_used_ += path.size();
  return std::string_view(dst, path.size());
}

bool YamlMarks::insert_new(std::string_view path, YamlPosition pos) {
  bool inserted = false;
  map_.lazy_emplace(av(path), [&](const Map::constructor& construct) {
    std::string_view stored = intern(path);
    construct(av(stored), pos);
    log_.push_back(av(stored));
    inserted = true;
  });
  return inserted;
}

void YamlMarks::set_key(std::string_view path, std::size_t key_offset, YamlPosition pos) {
  bool inserted = false;
  auto it = map_.lazy_emplace(av(path), [&](const Map::constructor& construct) {
    construct(av(intern(path)), pos);
    inserted = true;
  });
  if (!inserted) {
    it->second = pos;
    reused_.insert(it->first);
  }
  log_.push_back(it->first);
  // A key with "/" makes paths that extend shorter paths of other nodes.
  if (path.find('/', key_offset) != std::string_view::npos) {
    std::string_view stored = sv(it->first);
    for (std::size_t i = stored.find('/', key_offset); i != std::string_view::npos; i = stored.find('/', i + 1)) {
      slash_prefixes_.insert(av(stored.substr(0, i)));
    }
  }
}

void YamlMarks::set_once(std::string_view path, YamlPosition pos, bool item) {
  bool inserted = false;
  auto it = map_.lazy_emplace(av(path), [&](const Map::constructor& construct) {
    std::string_view stored = intern(path);
    construct(av(stored), pos);
    log_.push_back(av(stored));
    inserted = true;
  });
  if (!inserted && item) reused_.insert(it->first);
}

void YamlMarks::rekey(std::string_view path, std::string_view key, std::size_t since, std::uint64_t& work,
                      std::uint64_t max_work) {
  if (path.empty() || work >= max_work) return;
  std::string& keyed = keyed_;
  keyed.assign(path);
  keyed.push_back('/');
  keyed.append(key);
  if (auto it = map_.find(av(path)); it != map_.end()) {
    work += keyed.size();
    insert_new(keyed, it->second);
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
    absl::string_view entry = log_[i];
    if (entry.size() < base || entry[path.size()] != '/' || !starts_with(entry, path)) continue;
    keyed.resize(keyed_size);
    keyed.push_back('/');
    keyed.append(entry.data() + base, entry.size() - base);
    work += keyed.size();
    if (work > max_work) break;
    insert_new(keyed, map_.find(entry)->second);
  }
}

std::optional<YamlPosition> YamlMarks::find(std::string_view path) const {
  auto it = map_.find(av(path));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

}  // namespace stackvet::template_model::parser::yaml
