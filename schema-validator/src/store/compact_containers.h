// Containers of the catalog form of the compiled schema model.
//
// The catalog holds tens of thousands of property schemas, most of which
// state two or three keywords, so its records keep rarely stated keywords
// out of line and their member maps in one sorted block:
//
//   FlatMap<V>      keys and values side by side in one block sorted by key
//                   (binary-search lookups, iteration in key order), the
//                   entry count and capacity at the head of the same
//                   allocation; one pointer while empty;
//   SparseList<T>   a list that takes one pointer while empty;
//   SparseValue<T>  an optional value that takes one pointer while unset;
//   Text            a string of 16 bytes: short ones held in place, longer
//                   ones either copied to the heap or borrowed from a text
//                   that outlives every record read from it (the embedded
//                   documents, expanded once per process and never freed);
//   OptText         an optional Text in the same 16 bytes;
//   OptCount        an optional count in 8 bytes;
//   TextList        a list of Texts in one block (one pointer while empty).
//
// Each behaves like the standard container it stands for (std::map,
// std::vector, std::optional) in the operations the model uses, and copies
// deeply.
//
// A reader places the blocks of member maps and lists in shared slabs
// instead of allocating each (MapSlabs, detail::SlabRun): a slab is freed
// once every block placed in it is freed, so a block never outlives its
// memory; copies and blocks that grow are ordinary heap blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fmt/format.h"

namespace stackvet::schema_validator::store {

// A string held in 16 bytes, in one of three forms:
//   - in place: up to 15 bytes inside the object;
//   - owned: a heap copy;
//   - borrowed: a view into a text the caller keeps alive and unchanged for
//     as long as this text and every copy of it exist (Text::borrow).
// Copies keep the form (a borrowed text copies as borrowed); the bytes read
// the same in every form, so comparisons never look at the form.
class Text {
 public:
  Text() noexcept { set_tag(0); }
  // Owning copy of any string-like value.
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, Text> && std::is_convertible_v<const S&, std::string_view>)
  Text(const S& s) {  // NOLINT: implicit, stands in for std::string
    assign_copy(std::string_view(s));
  }
  // A text to be built where it stays (building it elsewhere and moving it
  // in costs a reload of bytes just stored): `view` borrowed when `borrow`
  // is set and it is too long to be held in place, copied otherwise.
  struct Source {
    std::string_view view;
    bool borrow;
  };
  explicit Text(Source s) { init(s); }
  // Replaces the text with one built in place.
  [[gnu::always_inline]] void assign(Source s) {
    release();
    init(s);
  }
  // A view of `s`, which must outlive this text and its copies.
  static Text borrow(std::string_view s) {
    if (s.size() <= kInline) return Text(s);
    Text t;
    t.set_far(s.data(), s.size(), kBorrowed);
    return t;
  }
  Text(const Text& o) {
    if (o.tag() == kOwned) {
      assign_copy(o.view());
    } else {
      std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    }
  }
  Text(Text&& o) noexcept {
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    o.set_tag(0);
  }
  Text& operator=(const Text& o) {
    if (this != &o) *this = Text(o);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(bytes_, o.bytes_, sizeof bytes_);
      o.set_tag(0);
    }
    return *this;
  }
  ~Text() { release(); }

  const char* data() const { return tag() <= kInline ? bytes_ : far_data(); }
  std::size_t size() const { return tag() <= kInline ? tag() : far_size(); }
  std::size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](std::size_t i) const { return data()[i]; }
  std::string_view view() const {
    std::uint8_t t = tag();
    return t <= kInline ? std::string_view(bytes_, t) : std::string_view(far_data(), far_size());
  }
  operator std::string_view() const { return view(); }  // NOLINT: implicit, as std::string
  std::string str() const { return std::string(view()); }
  explicit operator std::string() const { return str(); }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  // Whether the bytes are a view into a caller's text.
  bool borrowed() const { return tag() == kBorrowed; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, Text> && std::is_convertible_v<const S&, std::string_view>)
  friend bool operator==(const Text& a, const S& b) {
    return a.view() == std::string_view(b);
  }
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, Text> && std::is_convertible_v<const S&, std::string_view>)
  friend std::strong_ordering operator<=>(const Text& a, const S& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }
  template <class H>
  friend H AbslHashValue(H h, const Text& t) {
    return H::combine(std::move(h), t.view());
  }

 private:
  friend class OptText;
  static constexpr std::uint8_t kInline = 15;
  static constexpr std::uint8_t kUnset = 0x20;  // no text at all (OptText)
  static constexpr std::uint8_t kBorrowed = 0x40;
  static constexpr std::uint8_t kOwned = 0x80;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;
  static_assert(std::endian::native == std::endian::little, "the form tag is the top byte of the size word");

  // Bytes 0-14 hold the bytes in place; byte 15 is the tag: the length in
  // place (0-15), or kBorrowed / kOwned. A borrowed or owned text keeps its
  // pointer in bytes 0-7 and its size in the low 56 bits of bytes 8-15.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(bytes_[15]); }
  void set_tag(std::uint8_t t) { bytes_[15] = static_cast<char>(t); }
  const char* far_data() const {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t far_size() const {
    std::uint64_t w;
    std::memcpy(&w, bytes_ + 8, sizeof w);
    return static_cast<std::size_t>(w & kSizeMask);
  }
  void set_far(const char* p, std::size_t n, std::uint8_t t) {
    if (n > kSizeMask) throw std::length_error("Text");
    std::memcpy(bytes_, &p, sizeof p);
    std::uint64_t w = static_cast<std::uint64_t>(n) | (std::uint64_t{t} << 56);
    std::memcpy(bytes_ + 8, &w, sizeof w);
  }
  [[gnu::always_inline]] void init(Source s) {
    if (s.borrow && s.view.size() > kInline) {
      set_far(s.view.data(), s.view.size(), kBorrowed);
    } else {
      assign_copy(s.view);
    }
  }
  [[gnu::always_inline]] void assign_copy(std::string_view s) {
    std::size_t n = s.size();
    if (n > kInline) {
      assign_heap_copy(s);
      return;
    }
    // Short texts (most names) are copied as two overlapping words, in line.
    const char* p = s.data();
    if (n >= 8) {
      copy_word<std::uint64_t>(bytes_, p);
      copy_word<std::uint64_t>(bytes_ + n - 8, p + n - 8);
    } else if (n >= 4) {
      copy_word<std::uint32_t>(bytes_, p);
      copy_word<std::uint32_t>(bytes_ + n - 4, p + n - 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) bytes_[i] = p[i];
    }
    set_tag(static_cast<std::uint8_t>(n));
  }
  template <class W>
  static void copy_word(char* to, const char* from) {
    W w;
    std::memcpy(&w, from, sizeof w);
    std::memcpy(to, &w, sizeof w);
  }
  [[gnu::noinline]] void assign_heap_copy(std::string_view s) {
    set_tag(0);  // nothing to free should the allocation throw
    char* p = static_cast<char*>(::operator new(s.size()));
    std::memcpy(p, s.data(), s.size());
    set_far(p, s.size(), kOwned);
  }
  void release() {
    if (tag() == kOwned) ::operator delete(const_cast<char*>(far_data()));
  }

  alignas(8) char bytes_[16];
};
static_assert(sizeof(Text) == 16);

// std::optional<Text> in 16 bytes (an unset value is a tag of its own). It
// converts to and from std::optional<std::string>, which it stands in for.
class OptText {
 public:
  using value_type = Text;

  OptText() noexcept { t_.set_tag(Text::kUnset); }
  OptText(std::nullopt_t) noexcept : OptText() {}
  OptText(Text t) noexcept : t_(std::move(t)) {}
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, Text> && std::is_convertible_v<const S&, std::string_view>)
  OptText(const S& s) : t_(s) {}
  OptText(const std::optional<std::string>& o) : OptText() {
    if (o) t_ = Text(*o);
  }
  OptText(const OptText& o) : OptText() {
    if (o) t_ = o.t_;
  }
  OptText(OptText&& o) noexcept {
    std::memcpy(t_.bytes_, o.t_.bytes_, sizeof t_.bytes_);
    o.t_.set_tag(Text::kUnset);
  }
  OptText& operator=(const OptText& o) {
    if (this != &o) *this = OptText(o);
    return *this;
  }
  OptText& operator=(OptText&& o) noexcept {
    if (this != &o) {
      t_.release();
      std::memcpy(t_.bytes_, o.t_.bytes_, sizeof t_.bytes_);
      o.t_.set_tag(Text::kUnset);
    }
    return *this;
  }
  OptText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  ~OptText() = default;  // an unset value frees nothing (Text::release)

  explicit operator bool() const { return has_value(); }
  bool has_value() const { return t_.tag() != Text::kUnset; }
  const Text& operator*() const { return t_; }
  const Text* operator->() const { return &t_; }
  const Text& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return t_;
  }
  template <class U>
  std::string value_or(U&& fallback) const {
    return has_value() ? t_.str() : std::string(std::forward<U>(fallback));
  }
  void reset() noexcept {
    t_.release();
    t_.set_tag(Text::kUnset);
  }
  Text& emplace(Text t) {
    reset();
    std::memcpy(t_.bytes_, t.bytes_, sizeof t_.bytes_);
    t.set_tag(0);
    return t_;
  }
  // A text built in place (see Text::Source).
  Text& emplace(Text::Source s) {
    reset();
    t_.init(s);
    return t_;
  }
  std::optional<std::string> optional() const {
    return has_value() ? std::optional<std::string>(t_.str()) : std::nullopt;
  }
  operator std::optional<std::string>() const { return optional(); }  // NOLINT: implicit

  friend bool operator==(const OptText& a, const OptText& b) {
    return a.has_value() ? (b.has_value() && a.t_ == b.t_) : !b.has_value();
  }
  friend bool operator==(const OptText& a, std::nullopt_t) { return !a.has_value(); }
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, OptText> && !std::is_same_v<std::remove_cvref_t<S>, std::nullopt_t> &&
             std::is_convertible_v<const S&, std::string_view>)
  friend bool operator==(const OptText& a, const S& b) {
    return a.has_value() && a.t_ == std::string_view(b);
  }

 private:
  Text t_;
};
static_assert(sizeof(OptText) == 16);

// std::optional<std::uint64_t> in 8 bytes: counts under 2^63 are held in
// place, the top bit marking a set count; larger ones (which no schema
// states in practice) on the heap. It converts to and from
// std::optional<std::uint64_t>, which it stands in for; the count is read by
// value.
class OptCount {
 public:
  using value_type = std::uint64_t;

  OptCount() noexcept = default;
  OptCount(std::nullopt_t) noexcept {}
  OptCount(std::uint64_t v) { set(v); }
  OptCount(const std::optional<std::uint64_t>& o) {
    if (o) set(*o);
  }
  OptCount(const OptCount& o) {
    if (o.has_value()) set(*o);
  }
  OptCount(OptCount&& o) noexcept : w_(std::exchange(o.w_, 0)) {}
  OptCount& operator=(const OptCount& o) {
    if (this != &o) *this = OptCount(o);
    return *this;
  }
  OptCount& operator=(OptCount&& o) noexcept {
    if (this != &o) {
      release();
      w_ = std::exchange(o.w_, 0);
    }
    return *this;
  }
  OptCount& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  ~OptCount() { release(); }

  explicit operator bool() const { return w_ != 0; }
  bool has_value() const { return w_ != 0; }
  std::uint64_t operator*() const { return (w_ & kInPlace) != 0 ? w_ & ~kInPlace : *far(); }
  std::uint64_t value() const {
    if (!has_value()) throw std::bad_optional_access();
    return **this;
  }
  std::uint64_t value_or(std::uint64_t fallback) const { return has_value() ? **this : fallback; }
  void reset() noexcept {
    release();
    w_ = 0;
  }
  std::uint64_t emplace(std::uint64_t v) {
    reset();
    set(v);
    return v;
  }
  std::optional<std::uint64_t> optional() const {
    return has_value() ? std::optional<std::uint64_t>(**this) : std::nullopt;
  }
  operator std::optional<std::uint64_t>() const { return optional(); }  // NOLINT: implicit

  friend bool operator==(const OptCount& a, const OptCount& b) {
    return a.has_value() ? (b.has_value() && *a == *b) : !b.has_value();
  }
  friend bool operator==(const OptCount& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptCount& a, const std::optional<std::uint64_t>& b) { return a.optional() == b; }
  // A set count equal to b, as std::optional compares with a value.
  template <class U>
    requires std::is_integral_v<U>
  friend bool operator==(const OptCount& a, U b) {
    return a.has_value() && std::cmp_equal(*a, b);
  }

 private:
  static constexpr std::uint64_t kInPlace = std::uint64_t{1} << 63;

  const std::uint64_t* far() const { return reinterpret_cast<const std::uint64_t*>(static_cast<std::uintptr_t>(w_)); }
  void set(std::uint64_t v) {
    if (v < kInPlace) {
      w_ = v | kInPlace;
      return;
    }
    auto* p = new std::uint64_t(v);
    w_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  }
  void release() {
    if (w_ != 0 && (w_ & kInPlace) == 0) delete far();
  }

  // 0: unset; top bit set: the count in place; otherwise the address of the
  // count on the heap.
  std::uint64_t w_ = 0;
};
static_assert(sizeof(OptCount) == 8);

namespace detail {
// A run of memory holding member-map blocks built in place (see MapSlabs),
// freed when the last block in it is freed. `live` counts the blocks in use
// plus, while a reader still builds blocks in the slab, a large bias that
// the reader settles when it leaves the slab (so the count never reaches
// zero while blocks are still being added).
struct Slab {
  static constexpr std::uint64_t kBias = std::uint64_t{1} << 62;
  static constexpr std::size_t kHeader = 16;

  std::atomic<std::uint64_t> live;
  std::size_t bytes;

  static Slab* create(std::size_t bytes) {
    void* raw = ::operator new(kHeader + bytes);
    return ::new (raw) Slab{{kBias}, bytes};
  }
  char* begin() { return reinterpret_cast<char*>(this) + kHeader; }
  char* end() { return begin() + bytes; }
  // Drops `n` from the count; frees the slab when nothing is left.
  void release(std::uint64_t n) {
    if (live.fetch_sub(n, std::memory_order_acq_rel) == n) {
      this->~Slab();
      ::operator delete(static_cast<void*>(this));
    }
  }
};
static_assert(sizeof(Slab) <= Slab::kHeader);

// Hands out blocks of memory from a slab by moving a cursor, each block
// counted live in its slab until freed (Slab::release); a new slab is taken
// when the current one lacks room.
class SlabRun {
 public:
  static constexpr std::size_t kSlabBytes = 64 * 1024 - 64;

  SlabRun() = default;
  SlabRun(const SlabRun&) = delete;
  SlabRun& operator=(const SlabRun&) = delete;
  ~SlabRun() { leave(); }

  // `bytes` of memory aligned to eight bytes; `slab` is set to its slab.
  void* allocate(std::size_t bytes, Slab*& slab) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(limit_ - cursor_) < bytes) renew(bytes);
    void* p = cursor_;
    cursor_ += bytes;
    ++blocks_;
    slab = slab_;
    return p;
  }

 private:
  // Settles the bias of the current slab: its count becomes the number of
  // its blocks still alive.
  void leave() {
    if (!slab_) return;
    slab_->release(Slab::kBias - blocks_);
    slab_ = nullptr;
    blocks_ = 0;
    cursor_ = limit_ = nullptr;
  }
  void renew(std::size_t bytes) {
    leave();
    slab_ = Slab::create(std::max(kSlabBytes, bytes));
    cursor_ = slab_->begin();
    limit_ = slab_->end();
  }

  Slab* slab_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::uint64_t blocks_ = 0;
};

// Any string-like key (std::string, std::string_view, absl::string_view,
// const char*) as a std::string_view.
template <class K>
std::string_view key_view(const K& key) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string_view(key);
  } else {
    return std::string_view(key.data(), key.size());
  }
}

// a < b for texts, in line: keys usually differ within their first eight
// bytes, which compare as one big-endian word; a shorter key is compared
// byte by byte.
[[gnu::always_inline]] inline bool text_less(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    return a < b;
  }
  std::size_t n = std::min(a.size(), b.size());  // under eight
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The block behind a TextList or a FlatMap: count and capacity at its head,
// then the elements. It is a heap block of its own, or one placed in a slab
// whose count of live blocks keeps it alive.
template <class T>
struct CountedBlock {
  std::size_t size;
  std::size_t capacity;
  Slab* slab;

  static constexpr std::size_t kHeader =
      (sizeof(std::size_t) * 2 + sizeof(Slab*) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  T* data() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kHeader); }
  static CountedBlock* create(std::size_t capacity) {
    void* raw = ::operator new(kHeader + capacity * sizeof(T));
    return ::new (raw) CountedBlock{0, capacity, nullptr};
  }
  static CountedBlock* create_in(SlabRun& run, std::size_t capacity) {
    Slab* slab = nullptr;
    void* raw = run.allocate(kHeader + capacity * sizeof(T), slab);
    return ::new (raw) CountedBlock{0, capacity, slab};
  }
  static void destroy(CountedBlock* b) {
    std::destroy(b->data(), b->data() + b->size);
    if (b->slab) {
      b->slab->release(1);
    } else {
      ::operator delete(static_cast<void*>(b));
    }
  }
  template <class... Args>
  void append(Args&&... args) {
    ::new (static_cast<void*>(data() + size)) T(std::forward<Args>(args)...);
    ++size;
  }
  void pop_back() { std::destroy_at(data() + --size); }
};
}  // namespace detail

// A list of Texts, the count and capacity at the head of the one block that
// holds them; one pointer while empty. It stands in for std::vector of
// strings: it converts from one, and compares equal to one holding the same
// strings.
class TextList {
 public:
  using value_type = Text;
  using iterator = Text*;
  using const_iterator = const Text*;

  TextList() = default;
  TextList(const std::vector<std::string>& v) { assign_strings(v); }  // NOLINT: implicit, as a vector
  TextList(std::initializer_list<Text> l) { assign(l.begin(), l.end()); }
  TextList(const TextList& o) { assign(o.begin(), o.end()); }
  TextList(TextList&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  TextList& operator=(const TextList& o) {
    if (this != &o) *this = TextList(o);
    return *this;
  }
  TextList& operator=(TextList&& o) noexcept {
    if (this != &o) {
      clear();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  TextList& operator=(const std::vector<std::string>& v) { return *this = TextList(v); }
  ~TextList() { clear(); }

  // The Texts made from [first, last) (Texts, moved from, or Text::Sources);
  // the block is taken from `run` when given (see detail::SlabRun), from the
  // heap otherwise.
  template <class S>
  static TextList from_range(S* first, S* last, detail::SlabRun* run = nullptr) {
    TextList l;
    if (first == last) return l;
    auto n = static_cast<std::size_t>(last - first);
    l.b_ = run ? Block::create_in(*run, n) : Block::create(n);
    for (S* t = first; t != last; ++t) l.b_->append(std::move(*t));
    return l;
  }

  bool empty() const { return size() == 0; }
  std::size_t size() const { return b_ ? b_->size : 0; }
  Text* begin() { return b_ ? b_->data() : nullptr; }
  Text* end() { return b_ ? b_->data() + b_->size : nullptr; }
  const Text* begin() const { return b_ ? b_->data() : nullptr; }
  const Text* end() const { return b_ ? b_->data() + b_->size : nullptr; }
  const Text& operator[](std::size_t i) const { return b_->data()[i]; }
  const Text& front() const { return b_->data()[0]; }
  const Text& back() const { return b_->data()[b_->size - 1]; }
  void clear() {
    if (b_) Block::destroy(b_);
    b_ = nullptr;
  }
  void push_back(Text t) {
    if (size() == capacity()) {
      std::size_t n = size();
      Block* grown = Block::create(n < 2 ? 4 : n * 2);
      for (Text& e : *this) grown->append(std::move(e));
      clear();
      b_ = grown;
    }
    b_->append(std::move(t));
  }
  // The list as strings.
  std::vector<std::string> strings() const { return std::vector<std::string>(begin(), end()); }
  operator std::vector<std::string>() const { return strings(); }  // NOLINT: implicit, as a vector

  friend bool operator==(const TextList& a, const TextList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const TextList& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Text& x, const std::string& y) { return x.view() == y; });
  }

 private:
  using Block = detail::CountedBlock<Text>;

  std::size_t capacity() const { return b_ ? b_->capacity : 0; }
  template <class It>
  void assign(It first, It last) {
    if (first == last) return;
    TextList l;  // frees what was copied should a copy throw
    l.b_ = Block::create(static_cast<std::size_t>(last - first));
    for (It it = first; it != last; ++it) l.b_->append(*it);
    b_ = std::exchange(l.b_, nullptr);
  }
  void assign_strings(const std::vector<std::string>& v) {
    if (v.empty()) return;
    TextList l;
    l.b_ = Block::create(v.size());
    for (const std::string& e : v) l.b_->append(std::string_view(e));
    b_ = std::exchange(l.b_, nullptr);
  }

  Block* b_ = nullptr;
};

template <class V>
class FlatMap {
 public:
  using key_type = Text;
  using mapped_type = V;
  using value_type = std::pair<Text, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  FlatMap() = default;
  FlatMap(const FlatMap& o) {
    if (o.empty()) return;
    FlatMap copy;  // frees what was copied should a copy throw
    copy.b_ = Block::create(o.size());
    for (const value_type& e : o) copy.b_->append(e);
    b_ = std::exchange(copy.b_, nullptr);
  }
  FlatMap(FlatMap&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  FlatMap& operator=(const FlatMap& o) {
    if (this != &o) *this = FlatMap(o);
    return *this;
  }
  FlatMap& operator=(FlatMap&& o) noexcept {
    if (this != &o) {
      clear();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  ~FlatMap() { clear(); }

  // Takes entries in any order; of entries with the same key the last one
  // stays (as when each was assigned in turn).
  static FlatMap from_entries(std::vector<value_type>&& entries) {
    return from_range(entries.data(), entries.data() + entries.size());
  }
  template <class E>
  static FlatMap from_entries(std::vector<E>&& entries) {
    return from_range(entries.data(), entries.data() + entries.size());
  }
  // The same from the (key, value) pairs in [first, last), whose values are
  // moved from; keys may be any string-like type.
  template <class E>
  static FlatMap from_range(E* first, E* last) {
    FlatMap m;
    if (first == last) return m;
    m.b_ = Block::create(static_cast<std::size_t>(last - first));
    bool ordered = true;
    for (E* e = first; e != last; ++e) {
      std::string_view key = detail::key_view(e->first);
      std::size_t n = m.b_->size;
      if (n != 0 && !(std::string_view(m.b_->data()[n - 1].first) < key)) ordered = false;
      if constexpr (std::is_same_v<E, value_type>) {
        m.b_->append(std::move(*e));
      } else {
        m.b_->append(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(e->second)));
      }
    }
    if (!ordered) m.normalize();
    return m;
  }

  // Filling in place, for readers: append() adds an entry with a default
  // value without looking for its key (the value is then filled through the
  // returned entry, which stays in place until the next append), and
  // end_appending() sorts the entries should they have come out of key
  // order, keeping the last of equal keys.
  template <class K>
  value_type& append(K&& key) {
    if (size() == capacity()) grow_to(capacity() < 4 ? 4 : capacity() * 2);
    b_->append(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)), std::forward_as_tuple());
    return b_->data()[b_->size - 1];
  }
  void end_appending() {
    const value_type* v = begin();
    for (std::size_t i = 1, n = size(); i < n; ++i) {
      if (!detail::text_less(v[i - 1].first.view(), v[i].first.view())) {
        normalize();
        return;
      }
    }
  }

  iterator begin() { return b_ ? b_->data() : nullptr; }
  iterator end() { return b_ ? b_->data() + b_->size : nullptr; }
  const_iterator begin() const { return b_ ? b_->data() : nullptr; }
  const_iterator end() const { return b_ ? b_->data() + b_->size : nullptr; }
  std::size_t size() const { return b_ ? b_->size : 0; }
  bool empty() const { return !b_ || b_->size == 0; }
  void clear() {
    if (b_) Block::destroy(b_);
    b_ = nullptr;
  }
  void reserve(std::size_t n) {
    if (n > capacity()) grow_to(n);
  }

  template <class K>
  iterator find(const K& key) {
    std::string_view k = detail::key_view(key);
    iterator it = lower_bound(k);
    return it != end() && it->first == k ? it : end();
  }
  template <class K>
  const_iterator find(const K& key) const {
    return const_cast<FlatMap*>(this)->find(key);
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }
  template <class K>
  V& at(const K& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  template <class K>
  const V& at(const K& key) const {
    return const_cast<FlatMap*>(this)->at(key);
  }

  // Inserts when the key is absent; otherwise leaves the entry as it is.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    std::string_view k = detail::key_view(key);
    // Entries usually arrive in key order: appending needs no search.
    std::size_t pos = size();
    if (pos != 0 && !(std::string_view(b_->data()[pos - 1].first) < k)) {
      iterator it = lower_bound(k);
      if (it != end() && it->first == k) return {it, false};
      pos = static_cast<std::size_t>(it - begin());
    }
    // The new entry is built before any entry moves, so `key` and `args` may
    // refer into this map.
    value_type entry(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                     std::forward_as_tuple(std::forward<Args>(args)...));
    if (size() == capacity()) grow_to(capacity() < 4 ? 4 : capacity() * 2);
    iterator first = b_->data();
    b_->append(std::move(entry));
    std::rotate(first + pos, first + b_->size - 1, first + b_->size);
    return {first + pos, true};
  }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& key, M&& value) {
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    auto it = find(key);
    if (it != end()) {
      it->second = std::forward<M>(value);
      return {it, false};
    }
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  template <class K>
  V& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  std::size_t erase(const K& key) {
    auto it = find(key);
    if (it == end()) return 0;
    std::move(it + 1, end(), it);
    b_->pop_back();
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  template <class>
  friend class MapSlabs;

  // One allocation (see detail::CountedBlock), or a block built in place in
  // a slab (see MapSlabs).
  using Block = detail::CountedBlock<value_type>;

  std::size_t capacity() const { return b_ ? b_->capacity : 0; }
  void grow_to(std::size_t capacity) {
    FlatMap grown;
    grown.b_ = Block::create(capacity);
    for (value_type& e : *this) grown.b_->append(std::move(e));
    clear();
    b_ = std::exchange(grown.b_, nullptr);
  }
  iterator lower_bound(std::string_view key) {
    return std::lower_bound(begin(), end(), key,
                            [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  void normalize() {
    value_type* v = begin();
    std::size_t n = size();
    std::stable_sort(v, v + n, [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // Keep the last of each run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && v[i + 1].first == v[i].first) continue;
      if (out != i) v[out] = std::move(v[i]);
      ++out;
    }
    while (b_->size > out) b_->pop_back();
  }

  // Null while the map is empty: most records state no map at all.
  Block* b_ = nullptr;
};

// Builds member maps in place for a reader, so that no entry moves once it
// is filled. Maps being read nest, one open map per depth; each depth appends
// its entries in a slab of its own, right after the block header, and the
// finished block stays where it is. A map that outgrows the room left in its
// slab moves once to a new slab with room for twice its entries.
//
// Blocks keep their slab alive (Slab::live); copies and grown maps are
// ordinary heap blocks, so nothing ever points into a freed slab.
template <class V>
class MapSlabs {
  using Map = FlatMap<V>;
  using Block = typename Map::Block;
  using Entry = typename Map::value_type;

 public:
  MapSlabs() = default;
  MapSlabs(const MapSlabs&) = delete;
  MapSlabs& operator=(const MapSlabs&) = delete;
  // Entries of maps left open (a reading that failed) are destroyed; each
  // slab's bias is settled.
  ~MapSlabs() {
    for (Level& l : levels_) {
      if (l.open) std::destroy(l.open->data(), l.open->data() + l.open->size);
      leave(l);
    }
  }

  // Opens the map of the given depth (one more than the deepest open map).
  void begin(std::size_t depth) {
    if (depth == levels_.size()) levels_.emplace_back();
    Level& l = levels_[depth];
    if (static_cast<std::size_t>(l.limit - l.cursor) < Block::kHeader + sizeof(Entry)) {
      move_to_new_slab(l, 1);
    }
    l.open = ::new (static_cast<void*>(l.cursor)) Block{0, 0, l.slab};
    l.cursor += Block::kHeader;
  }
  // Adds an entry with a default value to the open map of the depth; the
  // entry stays in place until the next append at the same depth.
  template <class K>
  Entry& append(std::size_t depth, K&& key) {
    Level& l = levels_[depth];
    if (static_cast<std::size_t>(l.limit - l.cursor) < sizeof(Entry)) move_to_new_slab(l, 2 * l.open->size + 1);
    Entry* e = ::new (static_cast<void*>(l.cursor))
        Entry(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)), std::forward_as_tuple());
    ++l.open->size;
    l.cursor += sizeof(Entry);
    return *e;
  }
  // Closes the open map of the depth: the map owns its block from here on.
  // `in_order` tells that the keys were appended in strictly rising order
  // (the reader saw them), so that the map need not check it again.
  Map end(std::size_t depth, bool in_order = false) {
    Level& l = levels_[depth];
    Block* b = std::exchange(l.open, nullptr);
    Map m;
    if (b->size == 0) {
      l.cursor = reinterpret_cast<char*>(b);  // the header's room is reused
      return m;
    }
    b->capacity = b->size;
    ++l.blocks;
    m.b_ = b;
    if (!in_order) m.end_appending();
    return m;
  }

 private:
  static constexpr std::size_t kSlabBytes = 64 * 1024 - 64;

  struct Level {
    detail::Slab* slab = nullptr;
    char* cursor = nullptr;
    char* limit = nullptr;
    Block* open = nullptr;
    std::uint64_t blocks = 0;  // blocks finished in the current slab
  };

  // Settles the bias of the level's slab: its count becomes the number of
  // its blocks still alive.
  static void leave(Level& l) {
    if (!l.slab) return;
    l.slab->release(detail::Slab::kBias - l.blocks);
    l.slab = nullptr;
    l.blocks = 0;
  }
  // A new slab for the level with room for the open map (if any) and
  // `entries` entries; the open map's entries move into it.
  void move_to_new_slab(Level& l, std::size_t entries) {
    std::size_t bytes = std::max(kSlabBytes, Block::kHeader + entries * sizeof(Entry));
    detail::Slab* slab = detail::Slab::create(bytes);
    char* cursor = slab->begin();
    Block* open = nullptr;
    if (l.open) {
      open = ::new (static_cast<void*>(cursor)) Block{0, 0, slab};
      Entry* from = l.open->data();
      for (std::size_t i = 0; i < l.open->size; ++i) {
        ::new (static_cast<void*>(open->data() + i)) Entry(std::move(from[i]));
        std::destroy_at(from + i);
        ++open->size;
      }
      cursor = reinterpret_cast<char*>(open->data() + open->size);
    }
    leave(l);
    l.slab = slab;
    l.cursor = cursor;
    l.limit = slab->end();
    l.open = open;
  }

  std::vector<Level> levels_;
};

template <class T>
class SparseList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SparseList() = default;
  // Implicit conversions to and from std::vector: the list stands in for one.
  SparseList(std::vector<T> v) { assign(std::move(v)); }
  SparseList(const SparseList& o) : p_(o.p_ ? std::make_unique<std::vector<T>>(*o.p_) : nullptr) {}
  SparseList(SparseList&&) noexcept = default;
  SparseList& operator=(const SparseList& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::vector<T>>(*o.p_) : nullptr;
    return *this;
  }
  SparseList& operator=(SparseList&&) noexcept = default;
  SparseList& operator=(std::vector<T> v) {
    assign(std::move(v));
    return *this;
  }
  ~SparseList() = default;

  // The list as a vector (a shared empty one while the list is empty).
  const std::vector<T>& vector() const { return p_ ? *p_ : empty_vector(); }
  operator const std::vector<T>&() const { return vector(); }

  bool empty() const { return !p_ || p_->empty(); }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  T* begin() { return p_ ? p_->data() : nullptr; }
  T* end() { return p_ ? p_->data() + p_->size() : nullptr; }
  const T* begin() const { return p_ ? p_->data() : nullptr; }
  const T* end() const { return p_ ? p_->data() + p_->size() : nullptr; }
  T& operator[](std::size_t i) { return (*p_)[i]; }
  const T& operator[](std::size_t i) const { return (*p_)[i]; }
  T& front() { return p_->front(); }
  const T& front() const { return p_->front(); }
  T& back() { return p_->back(); }
  const T& back() const { return p_->back(); }
  void clear() { p_.reset(); }
  void push_back(T v) { vec().push_back(std::move(v)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return vec().emplace_back(std::forward<Args>(args)...);
  }

  friend bool operator==(const SparseList& a, const SparseList& b) { return a.vector() == b.vector(); }

 private:
  static const std::vector<T>& empty_vector() {
    static const std::vector<T>* none = new std::vector<T>();  // never freed
    return *none;
  }
  std::vector<T>& vec() {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    return *p_;
  }
  void assign(std::vector<T>&& v) {
    if (v.empty()) {
      p_.reset();
    } else if (p_) {
      *p_ = std::move(v);
    } else {
      p_ = std::make_unique<std::vector<T>>(std::move(v));
    }
  }

  std::unique_ptr<std::vector<T>> p_;
};

template <class T>
class SparseValue {
 public:
  using value_type = T;

  SparseValue() = default;
  // Implicit conversions to and from std::optional: the value stands in for one.
  SparseValue(std::nullopt_t) {}
  SparseValue(T v) : p_(std::make_unique<T>(std::move(v))) {}
  SparseValue(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  SparseValue(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
  SparseValue(const SparseValue& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  SparseValue(SparseValue&&) noexcept = default;
  SparseValue& operator=(const SparseValue& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  SparseValue& operator=(SparseValue&&) noexcept = default;
  SparseValue& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  SparseValue& operator=(std::optional<T>&& v) {
    if (v) {
      emplace(std::move(*v));
    } else {
      p_.reset();
    }
    return *this;
  }
  SparseValue& operator=(const std::optional<T>& v) { return *this = std::optional<T>(v); }
  ~SparseValue() = default;

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  void reset() { p_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    if (p_) {
      *p_ = T(std::forward<Args>(args)...);
    } else {
      p_ = std::make_unique<T>(std::forward<Args>(args)...);
    }
    return *p_;
  }
  std::optional<T> optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }
  operator std::optional<T>() const { return optional(); }

  friend bool operator==(const SparseValue& a, const SparseValue& b) {
    return a.p_ ? (b.p_ && *a.p_ == *b.p_) : !b.p_;
  }
  friend bool operator==(const SparseValue& a, std::nullopt_t) { return !a.p_; }
  // A set value equal to b, as std::optional compares with a value.
  template <class U>
    requires(!std::is_same_v<U, SparseValue> && !std::is_same_v<U, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const SparseValue& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace stackvet::schema_validator::store

template <>
struct std::hash<stackvet::schema_validator::store::Text> {
  std::size_t operator()(const stackvet::schema_validator::store::Text& t) const noexcept {
    return std::hash<std::string_view>()(t.view());
  }
};

template <>
struct fmt::formatter<stackvet::schema_validator::store::Text> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const stackvet::schema_validator::store::Text& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
