// A table of records by name whose built-in records are read one by one on
// first lookup from a split embedded document (data_source::KeyedDocument),
// with entries of its own layered on top (added, replaced or removed names;
// a caller's schemas change a table this way). Copies share the built-in
// records and copy their own entries.
//
//   EntryTable<SchemaMetadataEntry> table(base);
//   if (auto it = table.find(type); it != table.end()) use(it->second);
//
// find() gives a pointer to the (name, record) pair, or end() (null), so that
// code written for a hash map reads the same. A built-in record is read once
// even when threads ask at the same time, and kept for the rest of the
// process; a record that cannot be read throws data_source::EmbeddedDataError
// at its lookup and every later one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "data-source/src/embedded_data.h"
#include "data-source/src/keyed_document.h"

namespace stackvet::schema_validator::store {

// The built-in records of one split document, each read on first lookup.
template <class V>
class EntryBase {
 public:
  using value_type = std::pair<const std::string, V>;
  // `read` reads one member's JSON text; it throws EmbeddedDataError on a fault.
  EntryBase(const data_source::KeyedDocument& members, std::function<V(std::string_view)> read)
      : members_(members), read_(std::move(read)), slots_(new Slot[members.size()]) {}

  const value_type* find(std::string_view name) const {
    auto i = members_.index_of(name);
    if (!i) return nullptr;
    Slot& slot = slots_[*i];
    std::call_once(slot.once, [&] {
      try {
        slot.value = std::make_unique<const value_type>(std::string(name), read_(members_.value_at(*i)));
      } catch (const data_source::EmbeddedDataError& e) {
        slot.fault = e.what();
      }
    });
    if (!slot.fault.empty()) throw data_source::EmbeddedDataError(slot.fault);
    return slot.value.get();
  }
  const data_source::KeyedDocument& members() const { return members_; }

 private:
  struct Slot {
    std::once_flag once;
    std::unique_ptr<const value_type> value;
    std::string fault;  // non-empty once reading failed
  };
  const data_source::KeyedDocument& members_;
  std::function<V(std::string_view)> read_;
  std::unique_ptr<Slot[]> slots_;
};

template <class V>
class EntryTable {
 public:
  using value_type = std::pair<const std::string, V>;

  EntryTable() = default;
  explicit EntryTable(std::shared_ptr<const EntryBase<V>> base) : base_(std::move(base)) {}

  const value_type* find(std::string_view name) const {
    if (auto it = own_.find(key(name)); it != own_.end()) return &*it;
    if (!base_ || removed_.contains(key(name))) return nullptr;
    return base_->find(name);
  }
  const value_type* find(absl::string_view name) const { return find(std::string_view(name.data(), name.size())); }
  const value_type* find(const std::string& name) const { return find(std::string_view(name)); }
  const value_type* find(const char* name) const { return find(std::string_view(name)); }
  const value_type* end() const { return nullptr; }
  bool contains(std::string_view name) const {
    if (own_.contains(key(name))) return true;
    return base_ && !removed_.contains(key(name)) && base_->members().index_of(name).has_value();
  }
  const V& at(std::string_view name) const {
    const value_type* found = find(name);
    if (found == nullptr) throw std::out_of_range("EntryTable::at");
    return found->second;
  }

  // An entry of the table's own: a copy of the built-in record, or a new one.
  V& operator[](std::string_view name) {
    if (auto it = own_.find(key(name)); it != own_.end()) return it->second;
    const value_type* base = find(name);
    return own_.try_emplace(std::string(name), base ? base->second : V{}).first->second;
  }
  void insert_or_assign(std::string name, V value) {
    removed_.erase(name);
    own_.insert_or_assign(std::move(name), std::move(value));
  }
  std::size_t erase(std::string_view name) {
    const bool present = contains(name);
    own_.erase(key(name));
    if (base_) removed_.insert(std::string(name));
    return present ? 1 : 0;
  }

  bool empty() const { return size() == 0; }
  std::size_t size() const {
    std::size_t n = own_.size();
    if (base_) {
      const auto& members = base_->members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        std::string_view name = members.name_at(i);
        if (!own_.contains(key(name)) && !removed_.contains(key(name))) ++n;
      }
    }
    return n;
  }
  // Every entry, own entries first, then the built-in records not replaced
  // or removed (which are read now).
  template <class F>
  void for_each(F&& f) const {
    for (const auto& entry : own_) f(entry);
    if (!base_) return;
    const auto& members = base_->members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::string_view name = members.name_at(i);
      if (!own_.contains(key(name)) && !removed_.contains(key(name))) f(*base_->find(name));
    }
  }

  friend bool operator==(const EntryTable& a, const EntryTable& b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    a.for_each([&](const value_type& entry) {
      const value_type* other = b.find(entry.first);
      same = same && other != nullptr && other->second == entry.second;
    });
    return same;
  }

 private:
  static absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

  std::shared_ptr<const EntryBase<V>> base_;
  absl::flat_hash_map<std::string, V> own_;
  absl::flat_hash_set<std::string> removed_;
};

}  // namespace stackvet::schema_validator::store
