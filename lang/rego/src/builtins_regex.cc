// Regular expressions (RE2 syntax, UTF-8, linear time) and globs, which are
// translated into regular expressions.
#include <re2/re2.h>

#include <string>
#include <vector>

#include "lang/rego/src/builtins_util.h"
#include "support/src/utf8.h"

namespace stackvet::lang::rego::detail {
namespace {

// ctx.regex gives null for a bad pattern and fills in the message. builtin_error does not return,
// so the dereference below sees a real object.
const re2::RE2& compiled(BuiltinContext& ctx, const std::string& pattern) {
  std::string error;
  const re2::RE2* re = ctx.regex(pattern, error);
  if (!re) builtin_error(error);
  return *re;
}

// Reads the width from the high bits of the lead byte: 0xE2 >> 4 is 14, so three bytes. A stray
// continuation byte, or a character cut off by the end of the text, counts as one byte. At the end
// of the text the width is still 1, which moves all_matches past s.size() and ends its loop.
std::size_t rune_width(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return 1;
  unsigned char c = static_cast<unsigned char>(s[pos]);
  std::size_t w = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return pos + w <= s.size() ? w : 1;
}

// Successive non-overlapping matches (at most n; all when n < 0), each as
// its groups (group 0 the whole match; unset groups empty). An empty match
// right after a previous match is skipped.
// The searches together scan the text once (RE2 runs in linear time); each
// match is charged with its groups, and kept as scratch memory.
std::vector<std::vector<re2::StringPiece>> all_matches(const re2::RE2& re, const std::string& s, std::int64_t n,
                                                       BuiltinContext& ctx, ScratchMemory& scratch) {
  // The pieces point into s, so the text must outlive the result. With a* on "baaac" the loop
  // accepts the empty match at 0 and "aaa" at 1 to 4, rejects the empty match at 4 because it
  // touches "aaa", and accepts the one at 5.
  std::vector<std::vector<re2::StringPiece>> out;
  int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups));
  std::size_t pos = 0;
  std::ptrdiff_t prev_end = -1;
  ctx.charge(s.size() / 64 + 1);
  // pos may equal s.size(), since a pattern can still match the empty text at the end. With n of 0
  // nothing is searched.
  while ((n < 0 || static_cast<std::int64_t>(out.size()) < n) && pos <= s.size()) {
    ctx.charge(static_cast<std::uint64_t>(groups));
    // The whole text goes in with a start offset, not a substring, so that ^ and \b still see what
    // comes before pos.
    if (!re.Match(s, pos, s.size(), re2::RE2::UNANCHORED, m.data(), groups)) break;
    std::size_t start = static_cast<std::size_t>(m[0].data() - s.data());
    std::size_t end = start + m[0].size();
    bool accept = true;
    // An empty match right at pos: the position has to move on by one character, or the next
    // search would find it again. An empty match further on takes the other branch, is accepted,
    // and is rejected when the next round meets it at pos.
    if (end == pos) {
      if (static_cast<std::ptrdiff_t>(start) == prev_end) accept = false;
      pos += rune_width(s, pos);
    } else {
      pos = end;
    }
    prev_end = static_cast<std::ptrdiff_t>(end);
    if (accept) {
      scratch.hold(m.size() * sizeof(re2::StringPiece) + sizeof(m));
      out.push_back(m);
      check_elements(out.size());
    }
  }
  return out;
}

Value b_regex_match(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& pattern = str_arg(a, 0);
  const std::string& value = str_arg(a, 1);
  ctx.charge(value.size() / 64 + 1);
  return Value::boolean(re2::RE2::PartialMatch(value, compiled(ctx, pattern)));
}

// An operand that is no string gives false, not a type error, and the message about a bad pattern
// is dropped.
Value b_regex_is_valid(const std::vector<Value>& a, BuiltinContext& ctx) {
  if (!a[0].is_string()) return Value::boolean(false);
  std::string error;
  return Value::boolean(ctx.regex(a[0].str(), error) != nullptr);
}

Value b_regex_find_n(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& pattern = str_arg(a, 0);
  const std::string& value = str_arg(a, 1);
  std::int64_t n = int_arg(a, 2);
  Array out;
  ScratchMemory scratch;
  for (const auto& m : all_matches(compiled(ctx, pattern), value, n, ctx, scratch)) {
    out.push_back(Value::string(std::string(m[0])));
  }
  return Value::array(std::move(out));
}

Value b_regex_find_all_submatch(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& pattern = str_arg(a, 0);
  const std::string& value = str_arg(a, 1);
  std::int64_t n = int_arg(a, 2);
  Array out;
  ScratchMemory scratch;
  for (const auto& m : all_matches(compiled(ctx, pattern), value, n, ctx, scratch)) {
    Array groups;
    // Unset groups stay in place as empty strings, so the inner arrays all have the same length,
    // the number of groups plus one.
    for (const auto& g : m) groups.push_back(Value::string(std::string(g)));
    out.push_back(Value::array(std::move(groups)));
  }
  return Value::array(std::move(out));
}

// The replacement text with $1, ${1}, $name and ${name} expanded ($$ is a
// dollar sign); a name that is no group gives the empty text.
void expand(std::string& out, const std::string& tmpl, const re2::RE2& re, const std::vector<re2::StringPiece>& m) {
  // A name of digits alone is an index into m, anything else a named group. More than six digits
  // gives the empty text at once, which keeps std::stoul within range.
  auto group = [&](const std::string& name) -> std::string {
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (name.size() > 6) return "";
      std::size_t i = std::stoul(name);
      return i < m.size() ? std::string(m[i]) : "";
    }
    const auto& named = re.NamedCapturingGroups();
    auto it = named.find(name);
    if (it == named.end() || static_cast<std::size_t>(it->second) >= m.size()) return "";
    return std::string(m[static_cast<std::size_t>(it->second)]);
  };
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out.push_back(tmpl[i]);
      continue;
    }
    if (tmpl[i + 1] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    if (tmpl[i + 1] == '{') {
      std::size_t close = tmpl.find('}', i + 2);
      std::string name = close == std::string::npos ? "" : tmpl.substr(i + 2, close - i - 2);
      // A brace that is unclosed, empty or holds other characters is no reference: the dollar sign
      // is written and the next round carries on from the brace.
      if (close == std::string::npos || name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
        out.push_back('$');
        continue;
      }
      out += group(name);
      i = close;
      continue;
    }
    // The longest run of name characters is the name, so $1x asks for a group called 1x; ${1}x
    // gives group 1 followed by x.
    std::size_t j = i + 1;
    while (j < tmpl.size() && is_name_char(tmpl[j])) ++j;
    if (j == i + 1) {
      out.push_back('$');
      continue;
    }
    out += group(tmpl.substr(i + 1, j - i - 1));
    i = j - 1;
  }
  check_string_size(out.size());
}

Value b_regex_replace(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& s = str_arg(a, 0);
  const std::string& pattern = str_arg(a, 1);
  const std::string& rep = str_arg(a, 2);
  const re2::RE2& re = compiled(ctx, pattern);
  std::string out;
  // The end of the text already copied. For "abc", pattern b and replacement [$0], the match at 1
  // copies "a", adds "[b]" and sets last to 2; the tail "c" follows after the loop.
  std::size_t last = 0;
  ScratchMemory scratch;
  for (const auto& m : all_matches(re, s, -1, ctx, scratch)) {
    std::size_t start = static_cast<std::size_t>(m[0].data() - s.data());
    out.append(s, last, start - last);
    expand(out, rep, re, m);
    last = start + m[0].size();
  }
  out.append(s, last, std::string::npos);
  return Value::string(std::move(out));
}

Value b_regex_split(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& pattern = str_arg(a, 0);
  const std::string& s = str_arg(a, 1);
  const re2::RE2& re = compiled(ctx, pattern);
  Array out;
  // A pattern with text finds one empty piece in an empty value; an empty pattern falls through
  // and gives an empty array.
  if (!pattern.empty() && s.empty()) return Value::array({Value::string("")});
  std::size_t beg = 0, end = 0;
  ScratchMemory scratch;
  for (const auto& m : all_matches(re, s, -1, ctx, scratch)) {
    std::size_t start = static_cast<std::size_t>(m[0].data() - s.data());
    end = start;
    // An empty match at offset 0 would cut off an empty first piece and is left out. A real
    // separator there is kept: splitting ",a" at a comma gives "" and "a".
    if (start + m[0].size() != 0) out.push_back(Value::string(s.substr(beg, end - beg)));
    beg = start + m[0].size();
  }
  // end is where the last match began. It equals s.size() when that match was empty and at the
  // end, as in splitting "abc" by x*, where the last piece was added in the loop.
  if (end != s.size()) out.push_back(Value::string(s.substr(beg)));
  return Value::array(std::move(out));
}

// regex.template_match(template, value, start, end): the parts of the
// template between the delimiters are patterns, the rest is literal text;
// the whole value must match.
Value b_regex_template_match(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& tmpl = str_arg(a, 0);
  const std::string& value = str_arg(a, 1);
  const std::string& open = str_arg(a, 2);
  const std::string& close = str_arg(a, 3);
  // An empty delimiter is found at every position, and with both empty pos would never advance.
  if (open.empty() || close.empty()) builtin_error("delimiters must not be empty");
  std::string pattern = "^";
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    std::size_t o = tmpl.find(open, pos);
    if (o == std::string::npos) {
      pattern += re2::RE2::QuoteMeta(tmpl.substr(pos));
      break;
    }
    pattern += re2::RE2::QuoteMeta(tmpl.substr(pos, o - pos));
    std::size_t c = tmpl.find(close, o + open.size());
    if (c == std::string::npos) builtin_error("unbalanced delimiters in template: " + tmpl);
    // The group keeps an alternation inside its own part: with { and } as delimiters, "x{a|b}y"
    // becomes ^x(?:a|b)y$.
    pattern += "(?:" + tmpl.substr(o + open.size(), c - o - open.size()) + ")";
    pos = c + close.size();
  }
  pattern += "$";
  ctx.charge(value.size() / 64 + 1);
  return Value::boolean(re2::RE2::PartialMatch(value, compiled(ctx, pattern)));
}

// ---- globs -----------------------------------------------------------------------

// The regular expression of a glob: `*` any run of characters other than the
// delimiters, `**` any run, `?` one character other than a delimiter,
// `[abc]`, `[a-z]` and `[!...]` character classes, `{a,b}` alternatives,
// `\x` a literal x.
std::string glob_regex(const std::string& glob, const std::vector<std::uint32_t>& delims) {
  // Matches one character that is no delimiter. Without delimiters that is any character, and the
  // s flag lets it include a newline.
  std::string not_delim;
  if (delims.empty()) {
    not_delim = "(?s:.)";
  } else {
    not_delim = "[^";
    for (std::uint32_t d : delims) {
      std::string ch;
      support::append_utf8(ch, d);
      not_delim += re2::RE2::QuoteMeta(ch);
    }
    not_delim += "]";
  }
  std::string out = "^";
  int braces = 0;
  auto cps = decode_utf8(glob);
  auto lit = [&](std::uint32_t c) {
    std::string ch;
    support::append_utf8(ch, c);
    out += re2::RE2::QuoteMeta(ch);
  };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::uint32_t c = cps[i];
    switch (c) {
      case '\\':
        if (i + 1 >= cps.size()) builtin_error("unexpected end of glob after escape");
        lit(cps[++i]);
        break;
      case '*':
        // With the delimiter '.', *.com becomes ^[^\.]*\.com$, which matches a.com but not
        // a.b.com, while **.com matches both.
        if (i + 1 < cps.size() && cps[i + 1] == '*') {
          out += "(?s:.*)";
          ++i;
        } else {
          out += not_delim + "*";
        }
        break;
      case '?':
        out += not_delim;
        break;
      case '[': {
        std::size_t j = i + 1;
        bool negate = j < cps.size() && cps[j] == '!';
        if (negate) ++j;
        std::string cls = negate ? "[^" : "[";
        bool closed = false;
        // Tells whether the class has a member yet: a ] in first place is a member, so []a] is the
        // class of ] and a.
        bool any = false;
        for (; j < cps.size(); ++j) {
          if (cps[j] == ']' && any) {
            closed = true;
            break;
          }
          any = true;
          // A dash with a member before and after it makes a range; first or last in the class it
          // falls through and is escaped as a literal dash.
          if (cps[j] == '-' && j + 1 < cps.size() && cps[j + 1] != ']' && cls.size() > (negate ? 2u : 1u)) {
            cls += "-";
            continue;
          }
          std::uint32_t ch = cps[j];
          if (ch == '\\' && j + 1 < cps.size()) ch = cps[++j];
          std::string s;
          support::append_utf8(s, ch);
          // Punctuation is escaped to lose its meaning in the class. Letters and digits are not,
          // since a backslash would give them one, as in \d.
          if (ch < 0x80 && !((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) {
            cls += "\\";
          }
          cls += s;
        }
        if (!closed) builtin_error("unexpected end of glob in character class");
        out += cls + "]";
        i = j;
        break;
      }
      case '{':
        ++braces;
        out += "(?:";
        break;
      case '}':
        if (braces == 0) {
          lit(c);
        } else {
          --braces;
          out += ")";
        }
        break;
      case ',':
        if (braces > 0) {
          out += "|";
        } else {
          lit(c);
        }
        break;
      default:
        lit(c);
    }
  }
  if (braces != 0) builtin_error("unexpected end of glob: unclosed alternatives");
  out += "$";
  return out;
}

Value b_glob_match(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& glob = str_arg(a, 0);
  std::vector<std::uint32_t> delims;
  // Each character of the strings is a delimiter of its own, so a string of two characters gives
  // two. An empty array stands for '.', while null leaves the list empty, so that * crosses
  // everything.
  if (a[1].is_array()) {
    for (const auto& d : a[1].items()) {
      if (!d.is_string()) type_error(2, "array of strings", a[1]);
      for (std::uint32_t c : decode_utf8(d.str())) delims.push_back(c);
    }
    if (delims.empty()) delims.push_back('.');
  } else if (!a[1].is_null()) {
    type_error(2, "one of {array, null}", a[1]);
  }
  const std::string& value = str_arg(a, 2);
  ctx.charge(value.size() / 64 + 1);
  return Value::boolean(re2::RE2::PartialMatch(value, compiled(ctx, glob_regex(glob, delims))));
}

Value b_glob_quote_meta(const std::vector<Value>& a, BuiltinContext&) {
  const std::string& s = str_arg(a, 0);
  std::string out;
  for (char c : s) {
    // Comma, dash and ! need no backslash, as glob_regex gives them a meaning only inside braces
    // or brackets, whose openers are escaped here. Going byte by byte is enough, because UTF-8 has
    // no ASCII byte inside a longer character.
    if (std::string_view("*?\\[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return Value::string(std::move(out));
}

// Name, number of operands and function. The functions index their operands up to that number
// without testing the vector's size, so the two must stay in step.
const Builtin kRegex[] = {
    {"glob.match", 3, b_glob_match},
    {"glob.quote_meta", 1, b_glob_quote_meta},
    {"re_match", 2, b_regex_match},
    {"regex.find_all_string_submatch_n", 3, b_regex_find_all_submatch},
    {"regex.find_n", 3, b_regex_find_n},
    {"regex.is_valid", 1, b_regex_is_valid},
    {"regex.match", 2, b_regex_match},
    {"regex.replace", 3, b_regex_replace},
    {"regex.split", 2, b_regex_split},
    {"regex.template_match", 4, b_regex_template_match},
};

}  // namespace

BuiltinTable regex_builtins() { return table_of(kRegex); }

}  // namespace stackvet::lang::rego::detail
