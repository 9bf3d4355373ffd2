/*
 * Builds, compares, hashes, searches, prints and parses the immutable values that Rego evaluation
 * works on. Factories compute a collection's depth and weight from its children, check them
 * against the thread's installed budget, and then move the data into a shared payload. Lookups,
 * hashes and equality reuse what that payload caches: its hash and, for large collections, an
 * open-addressing index built on demand. Sorted order under compare() ties the parts together:
 * sets and objects are stored in it, and binary search, hashing and output rely on it. The JSON
 * reader builds its results through the same factories, so parsed data meets the same limits.
 */
#include "lang/rego/src/value.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "absl/container/flat_hash_map.h"
#include "support/src/number_text.h"
#include "support/src/utf8.h"

namespace stackvet::lang::rego {

using detail::BudgetScope;
using detail::check_elements;
using detail::check_string_size;
using detail::current_budget;
using detail::ValueBudget;
using detail::ValueLimitError;

namespace {

// The budget installed on this thread, or null when values are built without limits. Being
// thread-local, it is not seen by other threads: a value freed on a thread with no budget
// installed credits nothing.
thread_local ValueBudget* tls_budget = nullptr;
// Ids start at 1 because 0 in a payload means that it was built without a budget.
std::atomic<std::uint32_t> next_budget_id{1};

// Bytes a payload is charged with.
std::uint64_t composite_bytes(std::size_t slots) { return 64 + slots * sizeof(Value); }

// Gives back a payload's bytes when it is freed under the budget that
// charged it (a value that outlives its evaluation gives nothing back).
void credit(std::uint32_t budget_id, std::uint64_t bytes) {
  // The budget is found through the thread rather than through a pointer in the payload, so a
  // payload that outlives its budget never touches freed memory. The ids must match, or one
  // evaluation would be credited with bytes charged to another. The min keeps the unsigned counter
  // from wrapping below zero.
  ValueBudget* b = tls_budget;
  if (budget_id != 0 && b && b->id == budget_id) b->live_bytes -= std::min(bytes, b->live_bytes);
}

}  // namespace

namespace detail {

ValueBudget::ValueBudget() : id(next_budget_id.fetch_add(1, std::memory_order_relaxed)) {
  // When the 32-bit counter wraps round it hands out 0, which payloads use for "no budget", so a
  // second id is drawn.
  if (id == 0) id = next_budget_id.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

// The payload shared by copies of an array, set or object. The data, depth and weight are set once
// by the factory; afterwards just the atomic caches change, which is why they are mutable and can
// be filled through a const payload.
struct Value::Composite {
  Array items;            // array elements, set members
  ObjectEntries entries;  // object entries
  // One more than the deepest child: 1 for a flat or empty collection, 2 for [[1]]. Keeping it
  // here means a parent reads its children's depths without walking them.
  std::uint32_t depth = 1;
  std::uint32_t budget_id = 0;
  // Elements counted through all nesting levels, with a shared child counted each time it appears.
  // It saturates at UINT64_MAX.
  std::uint64_t weight = 0;
  mutable std::atomic<std::size_t> hash{0};  // 0 until computed
  // Positions of a large object's keys (or a large array's elements) by
  // hash, built at its first lookup (an array's at its second).
  mutable std::atomic<const std::vector<std::uint32_t>*> index{nullptr};
  // Counts the lookups in a large array that were allowed to build an index; array_contains uses
  // it to tell the first from later ones.
  mutable std::atomic<std::uint32_t> lookups{0};
  ~Composite() {
    delete index.load(std::memory_order_acquire);
    // The slot count must equal the one the factory passed to admit_composite: one per item, two
    // per object entry. Otherwise live_bytes would drift as values come and go. The members are
    // still intact here, since they are destroyed after this body runs.
    credit(budget_id, composite_bytes(items.size() + 2 * entries.size()));
  }
};

// A string's payload.
struct StringBox {
  // Must keep its size after construction: the destructor credits text.size(), which has to match
  // what Value::string charged, and string views handed out elsewhere point into it.
  std::string text;
  std::uint32_t budget_id = 0;
  mutable std::atomic<std::size_t> hash{0};  // 0 until computed
  ~StringBox() { credit(budget_id, text.size()); }
};

namespace {

// Gives, for example, "string size limit exceeded (max_string_bytes = 100)", so that the message
// names the setting to raise.
std::string limit_text(const char* what, const char* name, std::uint64_t limit) {
  return std::string(what) + " (" + name + " = " + std::to_string(limit) + ")";
}

// Adds first and compares afterwards, so using exactly max_memory_bytes is still allowed and one
// byte more throws.
void charge(ValueBudget& b, std::uint64_t bytes) {
  b.live_bytes += bytes;
  if (b.live_bytes > b.max_memory_bytes) {
    throw ValueLimitError{limit_text("evaluation memory limit exceeded", "max_memory_bytes", b.max_memory_bytes)};
  }
}

// An unsigned sum that wrapped is smaller than either operand, which is what the test detects.
// Weights need this because sharing grows them exponentially: wrapping a value as [v, v] again and
// again at least doubles the weight each time while adding few bytes.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

}  // namespace

namespace detail {

// Remembers the budget that was installed before, so scopes can nest; passing null suspends the
// limits for the scope's lifetime. Scopes must end in reverse order on the thread that opened
// them, or a wrong budget is restored.
BudgetScope::BudgetScope(ValueBudget* budget) : saved_(tls_budget) { tls_budget = budget; }
BudgetScope::~BudgetScope() { tls_budget = saved_; }
ValueBudget* current_budget() { return tls_budget; }

void check_string_size(std::uint64_t bytes) {
  ValueBudget* b = tls_budget;
  if (b && bytes > b->max_string_bytes) {
    throw ValueLimitError{limit_text("string size limit exceeded", "max_string_bytes", b->max_string_bytes)};
  }
}


void check_elements(std::uint64_t elements) {
  ValueBudget* b = tls_budget;
  if (b && elements > b->max_value_elements) {
    throw ValueLimitError{limit_text("value size limit exceeded", "max_value_elements", b->max_value_elements)};
  }
}

}  // namespace detail

namespace {

// Checks and charges a composite about to be built; the budget's id.
std::uint32_t admit_composite(std::uint64_t weight, std::size_t slots) {
  // The element check comes before the charge, so a value refused for its weight leaves live_bytes
  // untouched. The returned id goes into the payload, whose destructor uses it to give the bytes
  // back; 0 means nothing was charged.
  ValueBudget* b = tls_budget;
  if (!b) return 0;
  check_elements(weight);
  charge(*b, composite_bytes(slots));
  // Unlike live_bytes, this total is not reduced when a payload is freed, so it measures
  // construction work rather than memory held.
  b->built += slots;
  return b->id;
}

// Allocated once and not destroyed, so the reference stays valid even while other static objects
// are being torn down. The same holds for the two functions below.
const std::string& empty_string() {
  static const std::string* s = new std::string();
  return *s;
}
const Array& empty_array() {
  static const Array* a = new Array();
  return *a;
}
const ObjectEntries& empty_entries() {
  static const ObjectEntries* e = new ObjectEntries();
  return *e;
}

std::uint32_t child_depth(const Value& v) { return v.depth(); }

}  // namespace

Value Value::null() {
  Value v;
  v.kind_ = Kind::Null;
  return v;
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Number;
  v.is_int_ = true;
  v.i_ = i;
  return v;
}

std::optional<Value> Value::number(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  // 2^63 is exactly representable; values in [-2^63, 2^63) fit int64.
  if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    // -0.0 compares equal to 0, so both zeros become the same integer.
    if (d == 0) return integer(0);
    return integer(static_cast<std::int64_t>(d));
  }
  Value v;
  v.kind_ = Kind::Number;
  v.d_ = d;
  return v;
}

Value Value::string(std::string s) {
  auto box = std::make_shared<StringBox>();
  if (ValueBudget* b = tls_budget) {
    // Size check, charge and budget id come in this order: a string over the size limit charges
    // nothing, and the box gets its id after the charge succeeded, so a failed one is not credited
    // by the destructor.
    check_string_size(s.size());
    charge(*b, s.size());
    // Long texts count as construction work at one unit per 64 bytes: 640 bytes add 10, anything
    // under 64 adds none.
    b->built += s.size() / 64;
    box->budget_id = b->id;
  }
  box->text = std::move(s);
  Value v;
  v.kind_ = Kind::String;
  v.p_ = std::move(box);
  return v;
}

// Takes the depth and weight from the children's cached figures, so the cost is one pass over the
// direct elements. For [1, [2, 3]] the inner array has depth 1 and weight 2, so the result has
// depth 2 and weight 2 + 2 = 4.
Value Value::array(Array items) {
  std::uint32_t d = 0;
  std::uint64_t w = items.size();
  for (const auto& e : items) {
    d = std::max(d, child_depth(e));
    w = saturating_add(w, e.weight());
  }
  // Tested before anything is charged. A depth of exactly kMaxValueDepth is accepted. The bound
  // also limits how deep the recursive compare, hash_value and writers can go.
  if (d + 1 > kMaxValueDepth) throw ValueDepthError{};
  std::uint32_t id = admit_composite(w, items.size());
  auto c = std::make_shared<Composite>();
  c->budget_id = id;
  c->depth = d + 1;
  c->weight = w;
  c->items = std::move(items);
  Value v;
  v.kind_ = Kind::Array;
  v.p_ = std::move(c);
  return v;
}

// The members must already be in ascending compare() order without duplicates; this is not
// checked. contains() searches them by bisection, and compare and hash_value walk them in stored
// order, so a misplaced member would make equal sets look different.
Value Value::set_sorted(std::vector<Value> members) {
  std::uint32_t d = 0;
  std::uint64_t w = members.size();
  for (const auto& e : members) {
    d = std::max(d, child_depth(e));
    w = saturating_add(w, e.weight());
  }
  if (d + 1 > kMaxValueDepth) throw ValueDepthError{};
  std::uint32_t id = admit_composite(w, members.size());
  auto c = std::make_shared<Composite>();
  c->budget_id = id;
  c->depth = d + 1;
  c->weight = w;
  c->items = std::move(members);
  Value v;
  v.kind_ = Kind::Set;
  v.p_ = std::move(c);
  return v;
}

// Sorting puts equal members next to each other, where unique can drop them: 3, 1, 3 becomes 1, 3,
// 3 and then 1, 3.
Value Value::set(std::vector<Value> members) {
  std::sort(members.begin(), members.end(), ValueLess{});
  members.erase(std::unique(members.begin(), members.end(),
                            [](const Value& a, const Value& b) { return compare(a, b) == 0; }),
                members.end());
  return set_sorted(std::move(members));
}

// The keys must be strictly ascending under compare(), which is not checked here; the bisection in
// find_entry relies on it. Callers with unordered or repeated keys go through object().
Value Value::object_sorted(ObjectEntries entries) {
  std::uint32_t d = 0;
  std::uint64_t w = entries.size();
  for (const auto& [k, val] : entries) {
    d = std::max({d, child_depth(k), child_depth(val)});
    w = saturating_add(w, saturating_add(k.weight(), val.weight()));
  }
  if (d + 1 > kMaxValueDepth) throw ValueDepthError{};
  // An entry holds two Values, so it is charged as two slots, although it adds just one to the
  // weight.
  std::uint32_t id = admit_composite(w, 2 * entries.size());
  auto c = std::make_shared<Composite>();
  c->budget_id = id;
  c->depth = d + 1;
  c->weight = w;
  c->entries = std::move(entries);
  Value v;
  v.kind_ = Kind::Object;
  v.p_ = std::move(c);
  return v;
}

// Sorts the entries by key and lets the last of several equal keys win. Entries a:1, b:2, a:3 are
// ordered as a:1, a:3, b:2 and then merged into a:3, b:2. The sort must be stable, since the merge
// recognises the later value by its position.
Value Value::object(ObjectEntries entries) {
  auto key_less = [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; };
  // Entries often come in key order already (JSON written sorted, objects rebuilt).
  bool sorted = true;
  // The comparison is strict, so neighbours with equal keys count as unsorted and go on to the
  // merge below. Input that passes has no duplicates and can skip it.
  for (std::size_t i = 1; i < entries.size() && sorted; ++i) sorted = key_less(entries[i - 1], entries[i]);
  if (sorted) return object_sorted(std::move(entries));
  if (entries.size() <= 16) {
    // Small objects (most literals): stable insertion sort without allocation.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      // Swaps just while the later key is strictly smaller, so equal keys keep their order and the
      // merge still sees the last one last.
      for (std::size_t j = i; j > 0 && key_less(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
    }
  } else {
    std::stable_sort(entries.begin(), entries.end(), key_less);
  }
  ObjectEntries out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // The key stored first is kept and its value overwritten, so a run of equal keys ends up with
    // the value of its last entry.
    if (!out.empty() && compare(out.back().first, e.first) == 0) {
      out.back().second = std::move(e.second);
    } else {
      out.push_back(std::move(e));
    }
  }
  return object_sorted(std::move(out));
}

Result<bool, std::string> Value::as_bool() const {
  if (kind_ != Kind::Bool) return Err{std::string("not a bool")};
  return b_;
}
// The view borrows from the payload and is valid while some value still holds that payload. The
// pointers returned by as_array, as_object and as_set have the same lifetime.
Result<std::string_view, std::string> Value::as_string() const {
  if (kind_ != Kind::String) return Err{std::string("not a string")};
  return std::string_view(str());
}
Result<const Array*, std::string> Value::as_array() const {
  if (kind_ != Kind::Array) return Err{std::string("not an array")};
  return &composite()->items;
}
Result<const ObjectEntries*, std::string> Value::as_object() const {
  if (kind_ != Kind::Object) return Err{std::string("not an object")};
  return &composite()->entries;
}
Result<const Array*, std::string> Value::as_set() const {
  if (kind_ != Kind::Set) return Err{std::string("not a set")};
  return &composite()->items;
}
Result<double, std::string> Value::as_double() const {
  if (kind_ != Kind::Number) return Err{std::string("not a number")};
  return double_value();
}

// Returns null for scalars, strings and a collection without a payload. The accessors below turn
// that null into a shared empty container or a zero, so they can be called on a value of any kind.
const Value::Composite* Value::composite() const {
  bool is_composite = kind_ == Kind::Array || kind_ == Kind::Set || kind_ == Kind::Object;
  return is_composite && p_ ? static_cast<const Composite*>(p_.get()) : nullptr;
}

const std::string& Value::str() const {
  return kind_ == Kind::String && p_ ? static_cast<const StringBox*>(p_.get())->text : empty_string();
}
const Array& Value::items() const {
  const Composite* c = composite();
  return c ? c->items : empty_array();
}
const ObjectEntries& Value::entries() const {
  const Composite* c = composite();
  return c ? c->entries : empty_entries();
}
// A scalar or string has depth 0 and an empty collection 1.
std::uint32_t Value::depth() const {
  const Composite* c = composite();
  return c ? c->depth : 0;
}
std::uint64_t Value::weight() const {
  const Composite* c = composite();
  return c ? c->weight : 0;
}

std::size_t Value::size() const {
  switch (kind_) {
    case Kind::Array:
    case Kind::Set:
      return items().size();
    case Kind::Object:
      return entries().size();
    default:
      return 0;
  }
}

namespace {

// Objects with at least this many entries are looked up through a hash index.
constexpr std::size_t kIndexedObject = 32;

// Slots of an open-addressing index for n entries.
std::size_t index_slots(std::size_t n) {
  // Doubles until at least half of the slots stay free: 32 entries get 64 slots, 40 get 128. The
  // free slots end the probing of an absent key, and the power of two lets a mask replace the
  // modulo.
  std::size_t size = 1;
  while (size < n * 2) size <<= 1;
  return size;
}

// Open addressing: slot = position + 1, 0 for empty; size a power of two.
// `key(i)` is the value indexed at position i.
template <typename Key>
std::vector<std::uint32_t>* build_index(std::size_t n, const Key& key) {
  const std::size_t size = index_slots(n);
  auto* index = new std::vector<std::uint32_t>(size, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // A taken slot moves the entry on to the next one, wrapping at the end. Lookups must probe in
    // the same sequence to find it.
    std::size_t h = hash_value(key(i)) & (size - 1);
    while ((*index)[h] != 0) h = (h + 1) & (size - 1);
    (*index)[h] = static_cast<std::uint32_t>(i + 1);
  }
  return index;
}

// The composite's index, built by `build` when it has none yet (another
// thread may build one at the same time: the first stored stays).
template <typename Build>
const std::vector<std::uint32_t>* index_of(std::atomic<const std::vector<std::uint32_t>*>& slot, const Build& build) {
  const std::vector<std::uint32_t>* index = slot.load(std::memory_order_acquire);
  if (index) return index;
  std::vector<std::uint32_t>* built = build();
  const std::vector<std::uint32_t>* expected = nullptr;
  // Publishes the finished index with release ordering, so a thread that loads the pointer with
  // acquire sees its contents. When another thread was faster, the exchange writes that thread's
  // pointer into expected, and the copy built here is deleted and the winner returned.
  if (slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) return built;
  delete built;
  return expected;
}

}  // namespace

namespace {

// Depends on the order in which parts are mixed in, so [1, 2] and [2, 1] generally hash
// differently. Sets and objects still hash alike when equal, because they are stored sorted.
inline std::size_t mix(std::size_t h, std::size_t x) {
  return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The hash of a string value, from its text.
std::size_t string_hash(std::string_view s) {
  return mix(static_cast<std::size_t>(Kind::String), std::hash<std::string_view>{}(s));
}

}  // namespace

template <typename Cmp>
const Value* Value::find_entry(std::size_t key_hash, const Cmp& cmp) const {
  // `cmp` tells how a stored key sorts against the wanted one: negative for before, 0 for a match.
  // `key_hash` must be what hash_value gives for the wanted key; it is read just for objects large
  // enough for the index, so callers pass 0 for smaller ones.
  const Composite* c = composite();
  if (kind_ != Kind::Object || !c) return nullptr;
  const auto& e = c->entries;
  // The index stores position + 1 in 32 bits, so an object with UINT32_MAX or more entries falls
  // back to the binary search.
  if (e.size() >= kIndexedObject && e.size() < UINT32_MAX) {
    const std::vector<std::uint32_t>* index =
        index_of(c->index, [&] { return build_index(e.size(), [&](std::size_t i) -> const Value& { return e[i].first; }); });
    std::size_t mask = index->size() - 1;
    // Ends without a counter because at least half of the slots are empty. A matching hash alone
    // proves nothing, so each candidate key is compared.
    for (std::size_t h = key_hash & mask;; h = (h + 1) & mask) {
      std::uint32_t slot = (*index)[h];
      if (slot == 0) return nullptr;
      if (cmp(e[slot - 1].first) == 0) return &e[slot - 1].second;
    }
  }
  // Binary search over the sorted keys.
  std::size_t lo = 0, hi = e.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    int c2 = cmp(e[mid].first);
    if (c2 == 0) return &e[mid].second;
    // A negative result means the middle key sorts before the wanted one, so the search goes on in
    // the upper half.
    if (c2 < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

namespace {

// The order of an object's key against a string key: keys of other kinds
// sort before strings (null, booleans, numbers) or after (collections).
inline int compare_to_string_key(const Value& k, std::string_view key) {
  if (k.kind() != Kind::String) return k.kind() < Kind::String ? -1 : 1;
  // Compares bytes exactly as compare() does for two strings. The two must agree, since the keys
  // were sorted with compare() and a different order here would send the bisection the wrong way.
  int c = std::string_view(k.str()).compare(key);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

const Value* Value::get(const Value& key) const {
  if (kind_ != Kind::Object) return nullptr;
  // A string key's hash is kept with it: a large object is searched without
  // hashing its text again.
  std::size_t h = entries().size() >= kIndexedObject ? hash_value(key) : 0;
  if (key.is_string()) {
    // Equal texts often share their payload (documents read from JSON
    // share one value per text): the same payload is the same key.
    const std::string_view text(key.str());
    // The non-null test matters because two absent payloads would also be equal pointers.
    // Different payloads may still hold the same text, so the text comparison remains as the
    // fallback.
    return find_entry(h, [&](const Value& k) { return k.p_ == key.p_ && key.p_ ? 0 : compare_to_string_key(k, text); });
  }
  return find_entry(h, [&](const Value& k) { return compare(k, key); });
}

// `hint` is a position the caller keeps between lookups of the same key in similarly shaped
// objects. It may hold any number: the range and the key are checked before use, and a wrong guess
// just costs the normal lookup.
const Value* Value::get(const Value& key, std::uint32_t& hint) const {
  if (kind_ != Kind::Object) return nullptr;
  const ObjectEntries& e = entries();
  // A large object is found through its index; a small one's member at the
  // hint is one memory touch where a binary search is several.
  if (e.size() >= kIndexedObject || !key.is_string()) return get(key);
  if (hint < e.size()) {
    const Value& k = e[hint].first;
    if (k.kind_ == Kind::String && (k.p_ == key.p_ || k.str() == key.str())) return &e[hint].second;
  }
  const Value* found = get(key);
  if (found) {
    // Entries are contiguous pairs: the member's position from its address.
    const auto* first = reinterpret_cast<const char*>(&e.front().second);
    // Both addresses point at the `second` of a pair, so their distance is a whole number of
    // entries: the member at position 3 lies 3 * sizeof(value_type) bytes past the first and gives
    // 3. A failed lookup leaves the hint as it was.
    hint = static_cast<std::uint32_t>(static_cast<std::size_t>(reinterpret_cast<const char*>(found) - first) /
                                      sizeof(ObjectEntries::value_type));
  }
  return found;
}

const Value* Value::get(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // string_hash gives what hash_value computes for a string value with this text, so a plain view
  // finds keys that were indexed by value, without building a temporary Value.
  std::size_t h = entries().size() >= kIndexedObject ? string_hash(key) : 0;
  return find_entry(h, [&](const Value& k) { return compare_to_string_key(k, key); });
}

// The size an index over this collection has, whether or not it has been built: 40 entries need
// 128 slots of 4 bytes, 512 in all.
std::uint64_t Value::index_bytes() const {
  return static_cast<std::uint64_t>(index_slots(size())) * sizeof(std::uint32_t);
}

bool Value::array_contains(const Value& element) const {
  // Uses a throwaway search record, so the work counted for this lookup is dropped.
  ArraySearch search;
  return array_contains(element, search);
}

// Adds the cost of the lookup to search.work, which lets a caller account for it. The payload's
// lookup counter and index are shared by all copies of the array, so a lookup through one copy
// speeds up later ones through another.
bool Value::array_contains(const Value& element, ArraySearch& search) const {
  const Composite* c = composite();
  if (kind_ != Kind::Array || !c) return false;
  const Array& items = c->items;
  // A one-off question is answered by a scan; an index pays from the second.
  const std::vector<std::uint32_t>* index = c->index.load(std::memory_order_acquire);
  // The order of the tests matters: the counter is raised only for an array of indexable size
  // whose search permits an index. fetch_add returns the old count, so the first such lookup scans
  // and the next goes on to build. An index that already exists is used whatever may_index says.
  if (!index && (items.size() < kIndexedObject || items.size() >= UINT32_MAX || !search.may_index ||
                 c->lookups.fetch_add(1, std::memory_order_relaxed) == 0)) {
    auto found = std::find(items.begin(), items.end(), element);
    // A match at position 4 costs 5; a miss among 10 elements costs 11.
    search.work += static_cast<std::uint64_t>(found - items.begin()) + 1;
    return found != items.end();
  }
  if (!index) {
    index = index_of(c->index, [&] { return build_index(items.size(), [&](std::size_t i) -> const Value& { return items[i]; }); });
    // Building hashes each element once, so it counts as one unit per element, and indexed_now
    // tells the caller that this lookup made the array need index memory.
    search.work += items.size();
    search.indexed_now = true;
  }
  std::size_t mask = index->size() - 1;
  for (std::size_t h = hash_value(element) & mask;; h = (h + 1) & mask) {
    // Each probed slot counts as one unit, including the empty one that ends a miss.
    ++search.work;
    std::uint32_t slot = (*index)[h];
    if (slot == 0) return false;
    if (items[slot - 1] == element) return true;
  }
}

bool Value::contains(const Value& member) const {
  if (kind_ != Kind::Set) return false;
  const auto& m = items();
  // Relies on the members being sorted by the same ValueLess that set() sorts with.
  return std::binary_search(m.begin(), m.end(), member, ValueLess{});
}

namespace {

int compare_numbers(const Value& a, const Value& b) {
  if (a.is_int() && b.is_int()) {
    return a.int_value() < b.int_value() ? -1 : (a.int_value() > b.int_value() ? 1 : 0);
  }
  // Reached when at least one side is a double. Where long double has a 64-bit mantissa, the
  // integer converts exactly: 9223372036854775807 stays below the double 2^63, while converting it
  // to double would round it up to 2^63 and make the two equal.
  long double x = a.is_int() ? static_cast<long double>(a.int_value()) : a.double_value();
  long double y = b.is_int() ? static_cast<long double>(b.int_value()) : b.double_value();
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

int compare(const Value& a, const Value& b) {
  // Kinds are ordered by their enumerator values, so reordering Kind would change how sets and
  // objects are sorted and break compare_to_string_key, which assumes the same order.
  if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
  // Values that share their payload are equal (strings and collections).
  if (a.p_ && a.p_ == b.p_) return 0;
  switch (a.kind()) {
    case Kind::Undefined:
    case Kind::Null:
      return 0;
    case Kind::Bool:
      return a.bool_value() == b.bool_value() ? 0 : (a.bool_value() ? 1 : -1);
    case Kind::Number:
      return compare_numbers(a, b);
    case Kind::String: {
      int c = a.str().compare(b.str());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Kind::Array:
    case Kind::Set: {
      const auto& x = a.items();
      const auto& y = b.items();
      if (&x == &y) return 0;
      std::size_t n = std::min(x.size(), y.size());
      // The first difference decides and length matters just for a common prefix: [1, 9] sorts
      // before [2], and [1] before [1, 0].
      for (std::size_t i = 0; i < n; ++i) {
        int c = compare(x[i], y[i]);
        if (c != 0) return c;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case Kind::Object: {
      const auto& x = a.entries();
      const auto& y = b.entries();
      if (&x == &y) return 0;
      std::size_t n = std::min(x.size(), y.size());
      // Entries are compared pairwise in key order, the key before its value: {"a": 1, "b": 0}
      // sorts before {"a": 2} because the value of "a" decides before the sizes are looked at.
      for (std::size_t i = 0; i < n; ++i) {
        int c = compare(x[i].first, y[i].first);
        if (c != 0) return c;
        c = compare(x[i].second, y[i].second);
        if (c != 0) return c;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
  }
  return 0;
}


// Hashes of strings and collections are kept with them once computed (a
// value is immutable; threads that race compute the same number).
std::size_t hash_value(const Value& v) {
  // Points at the payload's cached hash, or stays null for kinds that have none and are hashed
  // afresh on each call.
  std::atomic<std::size_t>* cache = nullptr;
  if (v.kind() == Kind::String && v.p_) {
    cache = &static_cast<const StringBox*>(v.p_.get())->hash;
  } else if (const Value::Composite* c = v.composite()) {
    cache = &c->hash;
  }
  if (cache) {
    // Relaxed ordering is enough, because the number stands alone: no other memory is published
    // through it, and a thread that misses it computes the same result.
    std::size_t h = cache->load(std::memory_order_relaxed);
    if (h != 0) return h;
  }
  std::size_t h = static_cast<std::size_t>(v.kind());
  switch (v.kind()) {
    case Kind::Undefined:
    case Kind::Null:
      return h;
    case Kind::Bool:
      return mix(h, v.bool_value() ? 1 : 0);
    case Kind::Number:
      // Integers and integral floats are the same value; other floats hash their bits.
      if (v.is_int()) return mix(h, std::hash<std::int64_t>{}(v.int_value()));
      // Cannot clash with the integer case: number() stores whole values within int64 range as
      // integers, so numerically equal values take the same branch and hash alike.
      return mix(h, std::hash<double>{}(v.double_value()));
    case Kind::String:
      h = string_hash(v.str());
      break;
    case Kind::Array:
    case Kind::Set:
      // Children that are strings or collections return their cached hash after the first time, so
      // a part shared many times is not walked again for each use.
      for (const auto& e : v.items()) h = mix(h, hash_value(e));
      break;
    case Kind::Object:
      for (const auto& [k, e] : v.entries()) h = mix(mix(h, hash_value(k)), hash_value(e));
      break;
  }
  if (cache) {
    // 0 marks an empty cache, so a real hash of 0 is replaced by 1; otherwise it would be
    // recomputed on each call.
    if (h == 0) h = 1;
    cache->store(h, std::memory_order_relaxed);
  }
  return h;
}

std::string_view type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::Undefined: return "undefined";
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    case Kind::Set: return "set";
  }
  return "undefined";
}

// Decodes the rune at `i`, which must be inside `s`, and returns the bytes it takes. Malformed
// input yields U+FFFD and a step of one byte, so a loop over the text keeps advancing and resumes
// at the next byte. For C3 A9 the lead byte gives length 2 and the bits 3, and (3 << 6) | 0x29 is
// U+00E9.
std::size_t next_rune(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  cp = 0xFFFD;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The leading bits give the length: 110 means 2 bytes, 1110 means 3, 11110 means 4. A stray
  // continuation byte or another lead gives 0 and is rejected below, as is a sequence cut off by
  // the end of the text.
  std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 1;
  std::uint32_t v = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 1;
    v = (v << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not runes.
  static const std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // The bytes C0 80, for instance, decode to 0, which is below the two-byte minimum 0x80, so C0 is
  // consumed alone as U+FFFD.
  if (v < min_for_len[len] || (v >= 0xD800 && v < 0xE000) || v > 0x10FFFF) return 1;
  cp = v;
  return len;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  std::uint32_t cp;
  // Each malformed byte counts as one rune, in line with the single-byte step of next_rune.
  for (std::size_t i = 0; i < s.size(); i += next_rune(s, i, cp)) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// JSON writer

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  // The loop variable is unsigned so that bytes of multi-byte characters, 0x80 and up, are not
  // negative and mistaken for control characters. They are copied through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_number(std::string& out, const Value& v) {
  if (v.is_int()) {
    support::append_integer(out, v.int_value());
  } else {
    support::append_number_text(out, v.double_value());
  }
}

// Text written for one value; fails once it passes its size limit so that a
// value sharing its parts many times cannot make the text explode.
struct TextTooLarge {};

struct Sink {
  std::string out;
  std::uint64_t max;
  // Runs after text has been appended, so `out` may already be past `max` when it throws. The
  // writers call it after each string and each closed collection.
  void check() {
    if (out.size() > max) throw TextTooLarge{};
  }
};

void write_json(Sink& sink, const Value& v) {
  std::string& out = sink.out;
  switch (v.kind()) {
    // JSON has no undefined, so a marker string stands for it and the text stays valid JSON.
    case Kind::Undefined: append_json_string(out, "<undefined>"); return;
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.bool_value() ? "true" : "false"; return;
    case Kind::Number: append_number(out, v); return;
    case Kind::String: append_json_string(out, v.str()); sink.check(); return;
    // JSON has no sets either, so a set is written as an array, in its sorted order. Equal sets
    // therefore give the same text.
    case Kind::Array:
    case Kind::Set: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_json(sink, e);
      }
      out.push_back(']');
      sink.check();
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : v.entries()) {
        if (!first) out.push_back(',');
        first = false;
        if (k.is_string()) {
          append_json_string(out, k.str());
        } else {
          // JSON keys must be strings, so any other key is written as JSON text first and that
          // text is then quoted: the key [1,2] becomes "[1,2]". The key gets a buffer of its own
          // because its text has to be escaped as a whole.
          Sink key{std::string(), sink.max};
          write_json(key, k);
          append_json_string(out, key.out);
        }
        out.push_back(':');
        write_json(sink, val);
      }
      out.push_back('}');
      sink.check();
      return;
    }
  }
}

void write_rego(Sink& sink, const Value& v) {
  std::string& out = sink.out;
  switch (v.kind()) {
    case Kind::Set: {
      if (v.size() == 0) {
        // In Rego {} is the empty object, so an empty set needs this spelling.
        out += "set()";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out += ", ";
        first = false;
        write_rego(sink, e);
      }
      out.push_back('}');
      sink.check();
      return;
    }
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out += ", ";
        first = false;
        write_rego(sink, e);
      }
      out.push_back(']');
      sink.check();
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        write_rego(sink, k);
        out += ": ";
        write_rego(sink, val);
      }
      out.push_back('}');
      sink.check();
      return;
    }
    default:
      // Scalars and strings are spelled the same in Rego as in JSON.
      write_json(sink, v);
  }
}

// The text limit: the installed budget's string limit, else kMaxTextBytes.
std::uint64_t text_limit(std::uint64_t requested) {
  std::uint64_t max = std::min<std::uint64_t>(requested, kMaxTextBytes);
  if (const ValueBudget* b = current_budget()) max = std::min(max, b->max_string_bytes);
  return max;
}

}  // namespace

// Fails instead of cutting the text, since a shortened JSON document could not be parsed. The
// limit is the smallest of the caller's, kMaxTextBytes and the installed budget's string limit.
Result<std::string, std::string> Value::to_json(std::uint64_t max_bytes) const {
  Sink sink{std::string(), text_limit(max_bytes)};
  try {
    write_json(sink, *this);
  } catch (const TextTooLarge&) {
    return Err{"JSON text of the value exceeds " + std::to_string(sink.max) + " bytes"};
  }
  return std::move(sink.out);
}

// Meant to yield some text in any case: when the limit is hit, what was written so far is cut to
// the limit and "..." is added, so the result can be three bytes longer than the limit.
std::string to_rego_text(const Value& v) {
  Sink sink{std::string(), text_limit(kMaxTextBytes)};
  try {
    write_rego(sink, v);
  } catch (const TextTooLarge&) {
    sink.out.resize(std::min<std::size_t>(sink.out.size(), sink.max));
    sink.out += "...";
  }
  return std::move(sink.out);
}

// ---------------------------------------------------------------------------
// JSON reader

namespace {

// A recursive-descent parser over one text, meant for a single read(). Its parsing methods start
// at pos_, move it past what they accept, and on failure return false with the message in err_.
// Going over a budget limit is reported by exception instead, thrown by the factories or
// check_elements.
class JsonReader {
 public:
  // Values nest at most `max_depth` levels; deeper ones fail the read, or
  // throw ValueDepthError when `throw_if_deeper`.
  JsonReader(std::string_view text, std::uint32_t max_depth, bool throw_if_deeper)
      : s_(text), max_depth_(max_depth), throw_if_deeper_(throw_if_deeper) {}

  Result<Value, std::string> read() {
    skip_ws();
    Value v;
    if (!value(v, 0)) return Err{err_};
    skip_ws();
    // A document is exactly one value, so input such as "1 2" is refused here.
    if (pos_ != s_.size()) return Err{fail("trailing characters after JSON value")};
    return v;
  }

 private:
  std::string fail(std::string_view msg) {
    // Takes the offset from pos_ at the moment of the call, so it must be called before the
    // position is moved or restored.
    err_ = std::string(msg) + " at offset " + std::to_string(pos_);
    return err_;
  }

  bool nesting_allowed(std::uint32_t depth) {
    if (depth <= max_depth_) return true;
    if (throw_if_deeper_) throw ValueDepthError{};
    fail("JSON nesting too deep");
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Matches just the word itself. For "nullx" it accepts null and leaves the x to the caller,
  // which finds no separator or end of text there and fails.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) {
      fail("invalid literal");
      return false;
    }
    pos_ += word.size();
    return true;
  }

  // `depth` is the number of collections already open around this value. Only opening another one
  // is tested against the limit, so for [[1]] the tests see 1 and 2, and the number inside is
  // free.
  bool value(Value& out, std::uint32_t depth) {
    if (pos_ >= s_.size()) {
      fail("unexpected end of JSON text");
      return false;
    }
    char c = s_[pos_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        out = Value::null();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = Value::boolean(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value::boolean(false);
        return true;
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = interned(std::move(s));
        return true;
      }
      case '[': {
        if (!nesting_allowed(depth + 1)) return false;
        ++pos_;
        Array items;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          out = Value::array(std::move(items));
          return true;
        }
        while (true) {
          // After a comma the loop expects another value, so "[1,]" fails on the bracket rather
          // than being taken as a trailing comma.
          skip_ws();
          Value e;
          if (!value(e, depth + 1)) return false;
          items.push_back(std::move(e));
          // Stops an oversized array while it is being read, before the rest is parsed and stored.
          // Value::array checks again at the end with the full weight, which includes nested
          // elements.
          check_elements(items.size());
          skip_ws();
          if (pos_ < s_.size() && s_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            break;
          }
          fail("expected ',' or ']'");
          return false;
        }
        out = Value::array(std::move(items));
        return true;
      }
      case '{': {
        if (!nesting_allowed(depth + 1)) return false;
        ++pos_;
        ObjectEntries entries;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          out = Value::object_sorted({});
          return true;
        }
        while (true) {
          skip_ws();
          if (pos_ >= s_.size() || s_[pos_] != '"') {
            fail("expected object key");
            return false;
          }
          std::string key_text;
          if (!string(key_text)) return false;
          // Keys share payloads with equal texts elsewhere in the document, which lets Value::get
          // match them by pointer.
          Value key = interned(std::move(key_text));
          skip_ws();
          if (pos_ >= s_.size() || s_[pos_] != ':') {
            fail("expected ':'");
            return false;
          }
          ++pos_;
          skip_ws();
          Value e;
          if (!value(e, depth + 1)) return false;
          entries.emplace_back(std::move(key), std::move(e));
          check_elements(entries.size());
          skip_ws();
          if (pos_ < s_.size() && s_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            break;
          }
          fail("expected ',' or '}'");
          return false;
        }
        // The keys arrive in document order and may repeat; object() sorts them and keeps the last
        // value of a repeated key.
        out = Value::object(std::move(entries));
        return true;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        fail("unexpected character");
        return false;
    }
  }

  // Checks the JSON grammar by hand first, because strtoll and strtod accept more than JSON does,
  // such as a leading plus sign or hexadecimal.
  bool number(Value& out) {
    std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) {
      fail("invalid number");
      return false;
    }
    // A leading 0 ends the integer part, so "01" is read as 0 and the caller then fails on the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) {
        fail("invalid number");
        return false;
      }
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) {
        fail("invalid number");
        return false;
      }
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    std::string text(s_.substr(start, pos_ - start));
    if (integral) {
      // strtoll reports overflow just through errno and does not clear it on success, so it has to
      // be reset before the call.
      errno = 0;
      char* end = nullptr;
      long long i = std::strtoll(text.c_str(), &end, 10);
      if (errno == 0) {
        out = Value::integer(i);
        return true;
      }
    }
    // Takes numbers with a fraction or exponent and integers too large for int64. Value::number
    // still turns whole results into integers, so 1e2 is stored as 100, while 9223372036854775808
    // stays a double. 1e999 becomes infinity and is refused as out of range.
    double d = std::strtod(text.c_str(), nullptr);
    auto n = Value::number(d);
    if (!n) {
      fail("number out of range");
      return false;
    }
    out = *n;
    return true;
  }


  // Reads exactly four hex digits, most significant first, and moves past them: 00e9 gives 0xE9.
  bool hex4(std::uint32_t& cp) {
    if (pos_ + 4 > s_.size()) {
      fail("invalid unicode escape");
      return false;
    }
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= h - '0';
      else if (h >= 'a' && h <= 'f') cp |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') cp |= h - 'A' + 10;
      else {
        fail("invalid unicode escape");
        return false;
      }
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      // A run of plain characters is copied at once.
      std::size_t run = pos_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20) ++run;
      // The run stops at a quote, a backslash, a control character or the end of the text, and the
      // code below handles each of these.
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) {
        fail("unterminated string");
        return false;
      }
      char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) {
        fail("control character in string");
        return false;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) {
        fail("unterminated string");
        return false;
      }
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          // Characters above U+FFFF are written as two escapes, a high and a low surrogate. A
          // second escape takes six characters, so that many must remain before it is looked at.
          if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner is no character and has no valid UTF-8 form, so it
            // is replaced rather than failing the document.
            cp = 0xFFFD;
          }
          support::append_utf8(out, cp);
          break;
        }
        default:
          fail("invalid escape");
          return false;
      }
    }
  }

  // One value for each distinct text of the document: data documents repeat
  // their texts (enumerations per region, patterns per action) many times.
  Value interned(std::string text) {
    // A repeated text returns a copy that shares the first one's payload, so it is charged to the
    // budget once however often it occurs.
    if (auto it = texts_.find(text); it != texts_.end()) return it->second;
    Value v = Value::string(std::move(text));
    // The key must view the payload's text, not the `text` argument, which has been moved from and
    // ends with this call. The payload stays in place when the map grows, and the mapped value
    // keeps it alive.
    texts_.emplace(std::string_view(v.str()), v);
    return v;
  }

  // A borrowed view: the text must stay alive until read() returns.
  std::string_view s_;
  std::uint32_t max_depth_;
  bool throw_if_deeper_;
  std::size_t pos_ = 0;
  std::string err_;
  // Keys view the texts of the values they map to.
  absl::flat_hash_map<std::string_view, Value> texts_;
};

}  // namespace

Result<Value, std::string> Value::from_json(std::string_view text) {
  try {
    // One level less than the factories accept, so a value read here can still be placed inside
    // another collection. ValueLimitError is not caught and reaches the caller.
    return JsonReader(text, kMaxValueDepth - 1, false).read();
  } catch (const ValueDepthError&) {
    return Err{std::string("JSON nesting too deep")};
  }
}

Result<Value, std::string> Value::from_json_within(std::string_view text, std::uint32_t max_depth) {
  // Here too much nesting leaves as ValueDepthError, so a caller can tell it from malformed JSON,
  // which comes back as an Err. The min keeps a larger max_depth from exceeding what from_json
  // allows.
  return JsonReader(text, std::min(max_depth, kMaxValueDepth - 1), true).read();
}

}  // namespace stackvet::lang::rego
