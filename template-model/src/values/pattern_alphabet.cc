#include "template-model/src/values/pattern_alphabet.h"

#include <algorithm>
#include <bitset>
#include <shared_mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "re2/re2.h"

namespace stackvet::template_model::pattern::detail {

namespace {

// The general category of each ASCII character.
constexpr std::string_view ascii_category(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return "Cc";
  if (c == ' ') return "Zs";
  if (c >= '0' && c <= '9') return "Nd";
  if (c >= 'A' && c <= 'Z') return "Lu";
  if (c >= 'a' && c <= 'z') return "Ll";
  switch (c) {
    case '$': return "Sc";
    case '(': case '[': case '{': return "Ps";
    case ')': case ']': case '}': return "Pe";
    case '+': case '<': case '=': case '>': case '|': case '~': return "Sm";
    case '-': return "Pd";
    case '^': case '`': return "Sk";
    case '_': return "Pc";
    default: return "Po";
  }
}

// The category names the rewriting reads: the general categories and "Any".
bool known_category(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Any", "C",  "Cc", "Cf", "Co", "Cs", "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",  "Mc", "Me", "Mn", "N",  "Nd",
      "Nl",  "No", "P",  "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "S",  "Sc", "Sk", "Sm", "So", "Z",  "Zl", "Zp",
      "Zs"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next code point of valid UTF-8 at `i` (advanced past it), or nothing.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t n;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i <= n) return std::nullopt;
  for (std::size_t k = 1; k <= n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += n + 1;
  return cp;
}

// Whether a non-ASCII character belongs to a category, by the linear-time
// engine's own tables: one single-character program per category, made on
// first need and kept for the process (there are a few dozen categories).
bool in_category(char32_t c, const std::string& name) {
  static std::shared_mutex* mu = new std::shared_mutex;
  static auto* programs = new absl::flat_hash_map<std::string, std::unique_ptr<re2::RE2>>;
  const re2::RE2* re = nullptr;
  {
    std::shared_lock lock(*mu);
    if (auto it = programs->find(name); it != programs->end()) re = it->second.get();
  }
  if (re == nullptr) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto made = std::make_unique<re2::RE2>("\\p{" + name + "}", options);
    std::unique_lock lock(*mu);
    re = programs->try_emplace(name, std::move(made)).first->second.get();
  }
  std::string utf8;
  append_utf8(utf8, c);
  return re2::RE2::FullMatch(utf8, *re);
}

}  // namespace

// A category of a class: \p{name}, or \P{name} (negated).
struct CategoryPart {
  std::string name;
  bool negated = false;
  friend bool operator==(const CategoryPart&, const CategoryPart&) = default;
};

// The characters an atom (a class, ".", a category or a literal) matches.
struct ReducedPattern::Atom {
  std::bitset<128> ascii;
  // Non-ASCII members: those of the parts below (any of them), or of none
  // of them when the class is negated.
  bool negated = false;
  bool all_non_ascii = false;  // a part holds every non-ASCII character
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<CategoryPart> properties;

  bool holds_non_ascii() const { return negated || all_non_ascii || !ranges.empty() || !properties.empty(); }
  bool holds(char32_t c) const {  // c is not ASCII
    bool in = all_non_ascii;
    for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
    for (const CategoryPart& p : properties) in = in || (in_category(c, p.name) != p.negated);
    return in != negated;
  }
  friend bool operator==(const Atom&, const Atom&) = default;
};

namespace {

using Atom = ReducedPattern::Atom;

// Reads the engine syntax and writes the rewritten pattern; fails (returns
// false) on anything outside what the rewriting reads.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) {}

  bool run() {
    std::size_t i = 0;
    cps_.clear();
    while (i < text_.size()) {
      auto c = next_code_point(text_, i);
      if (!c) return false;
      cps_.push_back(*c);
    }
    pos_ = 0;
    while (pos_ < cps_.size()) {
      if (!item()) return false;
    }
    return atoms_.size() <= 7 && frames_.size() == 1;
  }

  // Items of the rewritten pattern: literal text, or an atom to be spelled
  // once the atoms are all known.
  struct Piece {
    std::string text;
    int atom = -1;  // index into atoms()
  };
  const std::vector<Piece>& pieces() const { return pieces_; }
  std::vector<Atom>& atoms() { return atoms_; }
  // The largest text (in characters) the rewritten pattern serves, when
  // bounds were left out.
  std::uint64_t length_limit() const { return length_limit_; }
  bool relaxed() const { return length_limit_ != kNoLimit; }

 private:
  bool at_end() const { return pos_ >= cps_.size(); }
  char32_t peek(std::size_t k = 0) const { return pos_ + k < cps_.size() ? cps_[pos_ + k] : 0; }

  void emit(std::string text) { pieces_.push_back({std::move(text), -1}); }

  void emit_atom(Atom atom) {
    item_of(1);
    if (!atom.holds_non_ascii()) {
      pieces_.push_back({ascii_class(atom.ascii), -1});
      return;
    }
    auto it = std::find(atoms_.begin(), atoms_.end(), atom);
    int index = static_cast<int>(it - atoms_.begin());
    if (it == atoms_.end()) atoms_.push_back(std::move(atom));
    pieces_.push_back({"", index});
  }

  static std::string ascii_class(const std::bitset<128>& set) {
    std::string out = "[";
    for (int c = 0; c < 128;) {
      if (!set[c]) {
        ++c;
        continue;
      }
      int end = c;
      while (end + 1 < 128 && set[end + 1]) ++end;
      out += hex(c);
      if (end > c) out += "-" + hex(end);
      c = end + 1;
    }
    if (out.size() == 1) return "[^\\x{0}-\\x{FF}]";  // nothing
    return out + "]";
  }

  static std::string hex(int c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "\\x{";
    if (c >= 16) out += kDigits[c >> 4];
    out += kDigits[c & 15];
    return out + "}";
  }

  static Atom literal(char32_t c) {
    Atom a;
    if (c < 128) {
      a.ascii.set(c);
    } else {
      a.ranges.push_back({c, c});
    }
    return a;
  }

  // The ASCII Perl classes of the engine (\d \s \w and their negations).
  static std::optional<Atom> perl_class(char32_t d) {
    Atom a;
    for (int c = 0; c < 128; ++c) {
      bool in = false;
      switch (d) {
        case U'd': case U'D': in = c >= '0' && c <= '9'; break;
        case U's': case U'S': in = c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; break;
        case U'w': case U'W':
          in = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
          break;
        default: return std::nullopt;
      }
      a.ascii.set(c, in);
    }
    if (d == U'D' || d == U'S' || d == U'W') {
      a.ascii.flip();
      a.all_non_ascii = true;
    }
    return a;
  }

  // \p{Name}, \pN, \p{^Name}, \P... after the backslash and the letter.
  std::optional<Atom> category(bool negated) {
    std::string name;
    if (peek() == U'{') {
      ++pos_;
      while (!at_end() && peek() != U'}') {
        if (peek() >= 128) return std::nullopt;
        name += static_cast<char>(peek());
        ++pos_;
      }
      if (at_end()) return std::nullopt;
      ++pos_;
      if (!name.empty() && name[0] == '^') {
        negated = !negated;
        name.erase(0, 1);
      }
    } else {
      if (at_end() || peek() >= 128) return std::nullopt;
      name = static_cast<char>(peek());
      ++pos_;
    }
    if (!known_category(name)) return std::nullopt;
    Atom a;
    for (int c = 0; c < 128; ++c) {
      std::string_view cat = ascii_category(static_cast<unsigned char>(c));
      bool in = name == "Any" || cat == name || (name.size() == 1 && cat[0] == name[0]);
      a.ascii.set(c, in != negated);
    }
    a.properties.push_back({name, negated});
    return a;
  }

  // An escape after its backslash: a literal code point, or a class (as an
  // atom); nothing when the rewriting does not read it.
  struct Escape {
    std::optional<char32_t> literal;
    std::optional<Atom> atom;
  };
  std::optional<Escape> escape() {
    if (at_end()) return std::nullopt;
    char32_t d = peek();
    ++pos_;
    switch (d) {
      case U'a': return Escape{7, {}};
      case U'f': return Escape{12, {}};
      case U't': return Escape{9, {}};
      case U'n': return Escape{10, {}};
      case U'r': return Escape{13, {}};
      case U'v': return Escape{11, {}};
      case U'x': {
        std::string digits;
        if (peek() == U'{') {
          ++pos_;
          while (!at_end() && peek() != U'}') digits += static_cast<char>(peek() < 128 ? peek() : 'g'), ++pos_;
          if (at_end()) return std::nullopt;
          ++pos_;
        } else {
          for (int k = 0; k < 2 && !at_end(); ++k) digits += static_cast<char>(peek() < 128 ? peek() : 'g'), ++pos_;
          if (digits.size() != 2) return std::nullopt;
        }
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return std::nullopt;
        }
        unsigned long value = std::stoul(digits, nullptr, 16);
        if (value > 0x10FFFF) return std::nullopt;
        return Escape{static_cast<char32_t>(value), {}};
      }
      case U'd': case U'D': case U's': case U'S': case U'w': case U'W': return Escape{{}, perl_class(d)};
      case U'p': case U'P': {
        auto a = category(d == U'P');
        if (!a) return std::nullopt;
        return Escape{{}, std::move(a)};
      }
      default: break;
    }
    // Other escaped punctuation is itself; letters and digits name things
    // the rewriting does not read.
    if (d < 128 && !((d >= '0' && d <= '9') || (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z') || d == '_')) {
      return Escape{d, {}};
    }
    return std::nullopt;
  }

  bool klass() {
    ++pos_;  // '['
    bool negated = false;
    if (peek() == U'^') {
      negated = true;
      ++pos_;
    }
    Atom a;
    bool first = true;
    for (;;) {
      if (at_end()) return false;
      char32_t c = peek();
      if (c == U']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == U'[' && peek(1) == U':') return false;  // POSIX classes
      std::optional<char32_t> lo;
      if (c == U'\\') {
        ++pos_;
        auto e = escape();
        if (!e) return false;
        if (e->atom) {
          add(a, *e->atom);
          continue;
        }
        lo = e->literal;
      } else {
        lo = c;
        ++pos_;
      }
      char32_t hi = *lo;
      if (peek() == U'-' && peek(1) != U']' && pos_ + 1 < cps_.size()) {
        ++pos_;
        char32_t r = peek();
        if (r == U'\\') {
          ++pos_;
          auto e = escape();
          if (!e || !e->literal) return false;
          hi = *e->literal;
        } else {
          if (r == U'[') return false;
          hi = r;
          ++pos_;
        }
        if (hi < *lo) return false;
      }
      for (char32_t k = *lo; k <= hi && k < 128; ++k) a.ascii.set(k);
      if (hi >= 128) a.ranges.push_back({std::max<char32_t>(*lo, 128), hi});
    }
    if (negated) {
      a.ascii.flip();
      a.negated = true;
    }
    emit_atom(std::move(a));
    return true;
  }

  static void add(Atom& into, const Atom& part) {
    into.ascii |= part.ascii;
    into.all_non_ascii = into.all_non_ascii || part.all_non_ascii;
    into.ranges.insert(into.ranges.end(), part.ranges.begin(), part.ranges.end());
    into.properties.insert(into.properties.end(), part.properties.begin(), part.properties.end());
  }

  // A counted repetition "{n}", "{n,}" or "{n,m}" at pos (else '{' is itself).
  // A large upper bound on an item that always takes a character is left
  // out: in a text of no more characters than the bound, no match repeats
  // the item more often (the pattern as written serves longer texts).
  bool count() {
    std::size_t k = pos_ + 1;
    auto number = [&](std::uint64_t& value) {
      std::size_t start = k;
      value = 0;
      while (k < cps_.size() && cps_[k] >= U'0' && cps_[k] <= U'9') {
        value = std::min<std::uint64_t>(value * 10 + (cps_[k] - U'0'), 1u << 30);
        ++k;
      }
      return k > start;
    };
    std::uint64_t low = 0, high = 0;
    if (!number(low)) return false;
    bool bounded = true;
    if (k < cps_.size() && cps_[k] == U',') {
      ++k;
      bounded = number(high);
    } else {
      high = low;
    }
    if (k >= cps_.size() || cps_[k] != U'}') return false;
    std::string out;
    if (bounded && high > low && high >= kRelaxFrom && last_min_ >= 1) {
      out = "{" + std::to_string(low) + ",}";
      length_limit_ = std::min(length_limit_, high);
    } else {
      for (std::size_t j = pos_; j <= k; ++j) out += static_cast<char>(cps_[j]);
    }
    emit(std::move(out));
    pos_ = k + 1;
    quantified(low);
    return true;
  }

  // The shortest text of the last item times `times` replaces its own length
  // in the current alternative.
  void quantified(std::uint64_t times) {
    Frame& f = frames_.back();
    f.current = f.current - last_min_ + std::min<std::uint64_t>(last_min_ * times, 1u << 30);
    last_min_ = 0;
    after_quantifier_ = true;
  }
  // An item whose shortest text has `length` characters.
  void item_of(std::uint64_t length) {
    frames_.back().current += length;
    last_min_ = length;
    after_quantifier_ = false;
  }

  bool item() {
    char32_t c = peek();
    switch (c) {
      case U'[': return klass();
      case U'(':
        ++pos_;
        if (peek() == U'?') {
          if (peek(1) == U':') {
            pos_ += 2;
          } else if (peek(1) == U'P' && peek(2) == U'<') {
            pos_ += 3;
            while (!at_end() && peek() != U'>') ++pos_;
            if (at_end()) return false;
            ++pos_;
          } else {
            return false;  // flags
          }
          emit("(?:");
        } else {
          emit("(");
        }
        frames_.emplace_back();
        last_min_ = 0;
        after_quantifier_ = false;
        return true;
      case U')': {
        ++pos_;
        emit(")");
        if (frames_.size() < 2) return false;
        Frame f = frames_.back();
        frames_.pop_back();
        f.alternatives.push_back(f.current);
        item_of(*std::min_element(f.alternatives.begin(), f.alternatives.end()));
        return true;
      }
      case U'|':
        ++pos_;
        emit("|");
        frames_.back().alternatives.push_back(frames_.back().current);
        frames_.back().current = 0;
        last_min_ = 0;
        after_quantifier_ = false;
        return true;
      case U'*': case U'+': case U'?':
        ++pos_;
        emit(std::string(1, static_cast<char>(c)));
        if (c == U'?' && after_quantifier_) {
          after_quantifier_ = false;  // the lazy form of the quantifier before
        } else {
          quantified(c == U'+' ? 1 : 0);
        }
        return true;
      case U'^': case U'$':
        ++pos_;
        emit(std::string(1, static_cast<char>(c)));
        item_of(0);
        return true;
      case U'{':
        if (count()) return true;
        ++pos_;
        emit_atom(literal(c));
        return true;
      case U'.': {
        ++pos_;
        Atom a;
        a.ascii.set();
        a.ascii.reset('\n');
        a.all_non_ascii = true;
        emit_atom(std::move(a));
        return true;
      }
      case U'\\': {
        ++pos_;
        if (peek() == U'A' || peek() == U'z') {
          emit(peek() == U'A' ? "\\A" : "\\z");
          ++pos_;
          item_of(0);
          return true;
        }
        auto e = escape();
        if (!e) return false;
        emit_atom(e->atom ? std::move(*e->atom) : literal(*e->literal));
        return true;
      }
      default:
        ++pos_;
        emit_atom(literal(c));
        return true;
    }
  }

  std::string_view text_;
  std::u32string cps_;
  std::size_t pos_ = 0;
  std::vector<Piece> pieces_;
  std::vector<Atom> atoms_;
  // The shortest text of each open group's alternatives (the top level is
  // the first frame), and of the last item.
  struct Frame {
    std::vector<std::uint64_t> alternatives;
    std::uint64_t current = 0;
  };
  std::vector<Frame> frames_ = std::vector<Frame>(1);
  std::uint64_t last_min_ = 0;
  bool after_quantifier_ = false;
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
  static constexpr std::uint64_t kRelaxFrom = 64;
  std::uint64_t length_limit_ = kNoLimit;
};

// The atom as a class of the reduced alphabet: its ASCII members, and the
// bytes 0x80 + s of the atom sets s (of `count` atoms) that include it.
std::string atom_class(const Atom& atom, std::size_t bit, std::size_t count) {
  std::bitset<256> bytes;
  for (int c = 0; c < 128; ++c) bytes.set(c, atom.ascii[c]);
  for (int s = 0; s < (1 << count); ++s) {
    if (s & (1 << bit)) bytes.set(0x80 + s);
  }
  std::string out = "[";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto hex = [&](int c) { return std::string("\\x{") + kDigits[c >> 4] + kDigits[c & 15] + "}"; };
  for (int c = 0; c < 256;) {
    if (!bytes[c]) {
      ++c;
      continue;
    }
    int end = c;
    while (end + 1 < 256 && bytes[end + 1]) ++end;
    out += hex(c);
    if (end > c) out += "-" + hex(end);
    c = end + 1;
  }
  return out + "]";
}

}  // namespace

bool ascii_in_category(char c, std::string_view category) {
  std::string_view cat = ascii_category(static_cast<unsigned char>(c));
  return category == "Any" || cat == category || (category.size() == 1 && cat[0] == category[0]);
}

// The engine keeps, beside the program (about 12 bytes an instruction with
// its lists), the parse trees of the text: up to about 256 bytes per byte of
// it where case folding or Unicode classes expand into ranges. The automaton
// states it caches while matching grow with the texts matched, up to the
// budget; the allowance of 64 bytes an instruction covers the texts of
// templates and schemas.
std::size_t linear_pattern_bytes(const re2::RE2& re, std::int64_t max_mem) {
  constexpr std::size_t kFixed = 1024;
  constexpr std::size_t kPerPatternByte = 256;
  constexpr std::size_t kPerInstruction = 12;
  constexpr std::size_t kMatchingPerInstruction = 64;
  const std::size_t program = re.ok() ? static_cast<std::size_t>(std::max(re.ProgramSize(), 0)) : 0;
  const std::size_t budget = max_mem > 0 ? static_cast<std::size_t>(max_mem) : 0;
  return kFixed + kPerPatternByte * re.pattern().size() + kPerInstruction * program +
         std::min(kMatchingPerInstruction * program, budget);
}

ReducedPattern::~ReducedPattern() = default;

std::unique_ptr<ReducedPattern> ReducedPattern::make(std::string_view engine_text, std::int64_t max_mem) {
  Rewriter w(engine_text);
  if (!w.run() || (w.atoms().empty() && !w.relaxed())) return nullptr;
  std::unique_ptr<ReducedPattern> p(new ReducedPattern());
  p->engine_text_ = std::string(engine_text);
  p->atoms_ = std::move(w.atoms());
  for (const auto& piece : w.pieces()) {
    p->rewritten_ += piece.atom < 0 ? piece.text : atom_class(p->atoms_[piece.atom], piece.atom, p->atoms_.size());
  }
  re2::RE2::Options options;
  options.set_max_mem(max_mem);
  options.set_log_errors(false);
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  p->reduced_ = std::make_unique<re2::RE2>(p->rewritten_, options);
  if (!p->reduced_->ok()) return nullptr;
  p->max_mem_ = max_mem;
  p->length_limit_ = w.length_limit();
  return p;
}

std::uint8_t ReducedPattern::reduce(char32_t c) const {
  unsigned bits = 0;
  for (std::size_t i = 0; i < atoms_.size(); ++i) {
    if (atoms_[i].holds(c)) bits |= 1u << i;
  }
  return static_cast<std::uint8_t>(0x80 | bits);
}

std::size_t ReducedPattern::bytes() const {
  std::size_t atoms = 0;
  for (const Atom& a : atoms_) {
    atoms += sizeof(Atom) + a.ranges.size() * sizeof(a.ranges[0]);
    for (const CategoryPart& part : a.properties) atoms += sizeof(CategoryPart) + part.name.size();
  }
  return sizeof(ReducedPattern) + engine_text_.size() + rewritten_.size() + atoms +
         linear_pattern_bytes(*reduced_, max_mem_);
}

std::optional<bool> ReducedPattern::match_as_written(std::string_view text) const {
  std::call_once(whole_once_, [&] {
    re2::RE2::Options options;
    options.set_max_mem(max_mem_);
    options.set_log_errors(false);
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    whole_ = std::make_unique<re2::RE2>(engine_text_, options);
    grown_bytes_.store(linear_pattern_bytes(*whole_, max_mem_), std::memory_order_release);
  });
  if (!whole_->ok()) return std::nullopt;
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *whole_);
}

std::optional<bool> ReducedPattern::partial_match(std::string_view text) const {
  // Longer than the rewritten pattern serves (in bytes, which are at least
  // as many as the characters): the pattern as written decides.
  if (text.size() > length_limit_) return match_as_written(text);
  std::string reduced;
  reduced.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = next_code_point(text, i);
    if (!c) return match_as_written(text);  // not UTF-8
    reduced += static_cast<char>(*c < 0x80 ? *c : reduce(*c));
  }
  return re2::RE2::PartialMatch(re2::StringPiece(reduced.data(), reduced.size()), *reduced_);
}

}  // namespace stackvet::template_model::pattern::detail
