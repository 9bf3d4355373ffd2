// Build-time tool: splits one JSON object of embedded documents into chunks
// that are expanded on their own, so that the library reads a member of the
// object without expanding the whole document.
//
//   split_document MEMBER ACCESSOR OUT.chunks OUT.cc IN.json.zst...
//
// The object is the document itself (MEMBER "-") or the value of its
// top-level member MEMBER; with several documents, the union of their
// objects' members, in the order given. Its members, sorted by name (a
// repeated name keeps its last value, as the library's readers do), are packed in that order into
// chunks of at least kChunkBytes, each compressed as one Zstandard frame;
// OUT.chunks holds the frames one after another and OUT.cc the index (name,
// chunk, offset and length of each member's value text, and the extent of
// each frame) as the definition of the KeyedDocument ACCESSOR() (see
// data-source/src/keyed_document.h). A member's value text is exactly its
// text in the document. The tool fails on anything it cannot split exactly:
// a document that is not an object (or MEMBER not an object), escapes in a
// member name, a value that is not valid JSON.
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/json/reader.h"

namespace {

constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr int kLevel = 19;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char* path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail(std::string("cannot write ") + path);
}

std::string expand(const std::string& frame) {
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (stream == nullptr) fail("cannot make a Zstandard stream");
  std::string out;
  std::string buffer(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t rc = 1;
  while (rc != 0) {
    ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
    rc = ZSTD_decompressStream(stream, &o, &in);
    if (ZSTD_isError(rc)) {
      ZSTD_freeDStream(stream);
      fail(std::string("cannot expand: ") + ZSTD_getErrorName(rc));
    }
    out.append(buffer.data(), o.pos);
    if (rc != 0 && in.pos == in.size && o.pos == 0) {
      ZSTD_freeDStream(stream);
      fail("truncated frame");
    }
  }
  ZSTD_freeDStream(stream);
  return out;
}

// A forward scanner over JSON text that finds the extent of values.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  void ws() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
      ++pos;
    }
  }
  bool at(char c) {
    ws();
    return pos < text.size() && text[pos] == c;
  }
  void expect(char c) {
    if (!at(c)) fail(std::string("expected '") + c + "' at byte " + std::to_string(pos));
    ++pos;
  }
  // A string at pos; returns its body (escapes left as they are).
  std::string_view string() {
    expect('"');
    std::size_t start = pos;
    while (pos < text.size() && text[pos] != '"') pos += text[pos] == '\\' ? 2 : 1;
    if (pos >= text.size()) fail("unterminated string");
    return text.substr(start, pos++ - start);
  }
  // The text of the value at pos (its validity is checked by parsing it).
  std::string_view value() {
    ws();
    const std::size_t start = pos;
    if (pos >= text.size()) fail("missing value");
    if (text[pos] == '"') {
      string();
    } else if (text[pos] == '{' || text[pos] == '[') {
      std::size_t depth = 0;
      for (;;) {
        if (pos >= text.size()) fail("value runs to the end of the text");
        const char c = text[pos];
        if (c == '"') {
          string();
          continue;
        }
        ++pos;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) break;
      }
    } else {
      while (pos < text.size() && std::string_view(",}] \t\r\n").find(text[pos]) == std::string_view::npos) ++pos;
      if (pos == start) fail("missing value at byte " + std::to_string(pos));
    }
    return text.substr(start, pos - start);
  }
  // Calls member(name, value text) for each member of the object at pos.
  template <class F>
  void members(F&& member) {
    expect('{');
    if (at('}')) {
      ++pos;
      return;
    }
    for (;;) {
      std::string_view name = string();
      if (name.find('\\') != std::string_view::npos) fail("escape in member name " + std::string(name));
      expect(':');
      member(name, value());
      if (at(',')) {
        ++pos;
        continue;
      }
      expect('}');
      return;
    }
  }
};

std::string cxx_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int run(int argc, char** argv) {
  if (argc < 6) fail("usage: split_document MEMBER ACCESSOR OUT.chunks OUT.cc IN.json.zst...");
  const std::string member = argv[1];
  const std::string accessor = argv[2];
  const char* const chunks_path = argv[3];
  const char* const cc_path = argv[4];

  std::vector<std::string> texts;
  for (int i = 5; i < argc; ++i) texts.push_back(expand(read_file(argv[i])));
  std::map<std::string, std::string_view> entries;  // sorted by name; a repeated name keeps its last value
  for (const std::string& text : texts) {
    Scanner s{text};
    std::string_view object;
    if (member == "-") {
      object = text;
    } else {
      s.members([&](std::string_view name, std::string_view value) {
        if (name == member) object = value;
      });
      if (object.empty()) fail("no member " + member);
    }
    Scanner o{object};
    o.members([&](std::string_view name, std::string_view value) { entries[std::string(name)] = value; });
    o.ws();
    if (o.pos != object.size()) fail("text after the object");
  }
  if (entries.empty()) fail("the object has no members");

  std::string frames;
  std::string names;  // every member name, one after another
  std::ostringstream index;
  std::ostringstream chunk_table;
  std::string chunk;
  std::size_t chunks = 0;
  auto flush = [&] {
    if (chunk.empty()) return;
    std::string frame(ZSTD_compressBound(chunk.size()), '\0');
    std::size_t n = ZSTD_compress(frame.data(), frame.size(), chunk.data(), chunk.size(), kLevel);
    if (ZSTD_isError(n)) fail(std::string("cannot compress: ") + ZSTD_getErrorName(n));
    chunk_table << "    {" << frames.size() << "u, " << n << "u, " << chunk.size() << "u},\n";
    frames.append(frame.data(), n);
    chunk.clear();
    ++chunks;
  };
  for (const auto& [name, value] : entries) {
    auto parsed = stackvet::template_model::json_reader::parse_json(value);
    if (!parsed.ok()) fail("member " + name + " is not valid JSON: " + parsed.error().to_string());
    index << "    {" << names.size() << "u, " << name.size() << "u, " << chunks << "u, " << chunk.size() << "u, "
          << value.size() << "u},\n";
    names += name;
    chunk.append(value);
    if (chunk.size() >= kChunkBytes) flush();
  }
  flush();
  write_file(chunks_path, frames);

  std::ostringstream cc;
  cc << "// Written by split_document (" << (member == "-" ? "the documents' objects" : member)
     << "): do not edit.\n"
     << "#include \"data-source/src/keyed_document.h\"\n\n"
     << "extern \"C\" const unsigned char stackvet_keyed_" << accessor << "_frames[];\n\n"
     << "namespace stackvet::data_source {\n\nnamespace {\n\n"
     << "constexpr char kNames[] = " << cxx_string(names) << ";\n\n"
     << "constexpr KeyedDocument::Member kMembers[] = {\n" << index.str() << "};\n\n"
     << "constexpr KeyedDocument::Chunk kChunks[] = {\n" << chunk_table.str() << "};\n\n"
     << "}  // namespace\n\n"
     << "const KeyedDocument& " << accessor << "() {\n"
     << "  static const KeyedDocument document(" << cxx_string(accessor)
     << ", kNames, kMembers, kChunks, stackvet_keyed_" << accessor << "_frames);\n"
     << "  return document;\n}\n\n}  // namespace stackvet::data_source\n";
  write_file(cc_path, cc.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "split_document %s: %s\n", argc > 2 ? argv[2] : "", e.what());
    return 1;
  }
}
