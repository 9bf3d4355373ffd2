#include "data-source/src/embedded_data.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <thread>
#include <vector>

namespace stackvet::data_source {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(ZSTD_compressBound(text.size()));
  std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  out.resize(n);
  return out;
}

struct Row {
  const EmbeddedDocument* doc;
  std::string_view (*accessor)();
};

std::vector<Row> all_documents() {
  return {
#define STACKVET_EMBEDDED_DOCUMENT(NAME, accessor, expanded) {&NAME, &accessor},
#include "data-source/src/embedded_documents.inc"
#undef STACKVET_EMBEDDED_DOCUMENT
  };
}

TEST(EmbeddedData, EveryDocumentExpandsToItsRecordedLength) {
  std::vector<Row> docs = all_documents();
  ASSERT_GE(docs.size(), 42u);
  for (const Row& row : docs) {
    std::string_view text = row.accessor();
    EXPECT_EQ(text.size(), row.doc->expanded_length()) << row.doc->name();
    ASSERT_FALSE(text.empty()) << row.doc->name();
    EXPECT_EQ(text.front(), '{') << row.doc->name();
    EXPECT_EQ(text.data(), row.doc->text().data()) << row.doc->name();
  }
}

TEST(EmbeddedData, SecondRequestReturnsTheSameBufferWithoutDecoding) {
  std::string_view first = compiled_schemas();
  std::size_t runs = detail::expansion_runs();
  std::string_view second = compiled_schemas();
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(detail::expansion_runs(), runs);
}

TEST(EmbeddedData, SmallDocuments) {
  EXPECT_EQ(generated_rules(), R"({"rules":[]})");
  // Smaller expanded than compressed: nothing assumes output outgrows input.
  EXPECT_LT(DEPRECATED_RESOURCE_TYPES.expanded_length(), DEPRECATED_RESOURCE_TYPES.compressed().size());
  EXPECT_EQ(deprecated_resource_types(), R"({"deprecated_resource_types":["AWS::SDB::Domain"]})");
  EXPECT_EQ(sensitive_ports(), R"({"sensitive_ports":[22,3389,3306,5432,1433,6379,27017]})");
}

TEST(EmbeddedData, ConcurrentFirstRequestsExpandOnce) {
  const std::string text(100000, 'x');
  std::vector<unsigned char> frame = compress(text);
  EmbeddedDocument doc("TEST_DOC", frame.data(), frame.data() + frame.size(), 10);
  std::size_t runs = detail::expansion_runs();
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { seen[i] = doc.text().data(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(detail::expansion_runs(), runs + 1);
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
  // The recorded length is only a capacity hint: the longer output is whole.
  EXPECT_EQ(doc.text(), text);
}

TEST(EmbeddedData, FailedExpansionStaysFailed) {
  struct Case {
    std::vector<unsigned char> frame;
    std::string prefix;
  };
  std::vector<unsigned char> good = compress(std::string(5000, 'a') + "tail");
  std::vector<unsigned char> corrupt = good;
  for (std::size_t i = 6; i < corrupt.size(); ++i) corrupt[i] ^= 0x5a;
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  const std::vector<Case> cases = {
      {{'n', 'o', 't', ' ', 'z', 's', 't', 'd'}, "zstd stream init BROKEN: "},
      {{0x28}, "zstd stream init BROKEN: "},
      {corrupt, "zstd decode BROKEN: "},
      {truncated, "zstd decode BROKEN: "},
  };
  for (const Case& c : cases) {
    EmbeddedDocument doc("BROKEN", c.frame.data(), c.frame.data() + c.frame.size(), 100);
    std::string first;
    try {
      doc.text();
      ADD_FAILURE() << "expansion succeeded for " << c.prefix;
    } catch (const EmbeddedDataError& e) {
      first = e.what();
    }
    EXPECT_EQ(first.substr(0, c.prefix.size()), c.prefix) << first;
    EXPECT_GT(first.size(), c.prefix.size()) << "decoder description missing";
    std::size_t runs = detail::expansion_runs();
    try {
      doc.text();
      ADD_FAILURE() << "second request succeeded";
    } catch (const EmbeddedDataError& e) {
      EXPECT_EQ(std::string(e.what()), first);
    }
    EXPECT_EQ(detail::expansion_runs(), runs) << "failed document was decoded again";
  }
}

}  // namespace
}  // namespace stackvet::data_source
