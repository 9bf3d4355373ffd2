// The embedded frames agree with data/MANIFEST, which tools/generate.py writes
// beside them: every document is listed once with its expanded length, its
// compressed length and the SHA-256 of its expanded text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "data-source/src/embedded_data.h"
#include "data-source/tests/sha256.h"

namespace stackvet::data_source {
namespace {

using testing::sha256_hex;

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size() << " bytes";
}

struct ManifestRow {
  std::size_t expanded = 0;
  std::size_t compressed = 0;
  std::string sha256;
};

std::map<std::string, ManifestRow> read_manifest() {
  std::ifstream in(STACKVET_SOURCE_DIR "/data-source/data/MANIFEST");
  EXPECT_TRUE(in) << "data-source/data/MANIFEST not readable";
  std::map<std::string, ManifestRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    ManifestRow row;
    fields >> name >> row.expanded >> row.compressed >> row.sha256;
    EXPECT_FALSE(fields.fail()) << "malformed manifest line: " << line;
    EXPECT_TRUE(rows.emplace(name, row).second) << "listed twice: " << name;
  }
  return rows;
}

TEST(Manifest, EveryEmbeddedFrameMatchesItsManifestRow) {
  std::map<std::string, ManifestRow> manifest = read_manifest();
  std::size_t documents = 0;
#define STACKVET_EMBEDDED_DOCUMENT(NAME, accessor, recorded_length)                 \
  {                                                                                  \
    ++documents;                                                                     \
    auto it = manifest.find(#NAME);                                                  \
    if (it == manifest.end()) {                                                      \
      ADD_FAILURE() << #NAME " is embedded but not in the manifest";                 \
    } else {                                                                         \
      std::string_view text = accessor();                                            \
      EXPECT_EQ(it->second.expanded, text.size()) << #NAME;                          \
      EXPECT_EQ(it->second.expanded, NAME.expanded_length()) << #NAME;               \
      EXPECT_EQ(it->second.compressed, NAME.compressed().size()) << #NAME;           \
      EXPECT_EQ(it->second.sha256, sha256_hex(text)) << #NAME;                       \
    }                                                                                \
  }
#include "data-source/src/embedded_documents.inc"
#undef STACKVET_EMBEDDED_DOCUMENT
  EXPECT_EQ(manifest.size(), documents) << "the manifest lists documents that are not embedded";
}

}  // namespace
}  // namespace stackvet::data_source
