#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/wire_reader.h"
#include "bindings/src/hostlink/wire_writer.h"
#include "bindings/tests/support/bytes.h"

namespace stackvet::bindings::hostlink {
namespace {

using testing::ByteVector;
using testing::cat;
using testing::hex;
using testing::hex_of;
using testing::take;

TEST(WireReader, NumbersAreBigEndian) {
  ByteVector b = hex("01 00 00 00 02 ff ff ff ff 00 00 00 00 00 00 01 00 80 00 00 00 00 00 00 00 3f f8 00 00 00 00 00 00");
  WireReader r(b);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u32(), 2u);
  EXPECT_EQ(r.i32(), -1);
  EXPECT_EQ(r.u64(), 256u);
  EXPECT_EQ(r.i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r.f64(), 1.5);
  r.finish();
  EXPECT_TRUE(r.ok()) << r.error();
}

struct ReadCase {
  const char* name;
  void (*read)(WireReader&);
  ByteVector bytes;
  std::string error;  // empty: reads without error
};

void read_bool(WireReader& r) { r.boolean(); }
void read_option(WireReader& r) { r.optional([&] { return r.u8(); }); }
void read_count(WireReader& r) { r.count(); }
void read_text(WireReader& r) { r.text(); }

// One value of each kind that fails to read, with the reader's text.
TEST(WireReader, ErrorTexts) {
  const ReadCase cases[] = {
      {"bool 2", read_bool, hex("02"), "unexpected byte for Boolean"},
      {"option tag 2", read_option, hex("02"), "unexpected tag byte for Option"},
      {"text count beyond the bytes", read_text, hex("00 00 00 05 'ab'"), "not enough bytes remaining in buffer (2 < 5)"},
      {"count cut short", read_count, hex("00 00"), "not enough bytes remaining in buffer (2 < 4)"},
      {"negative count", read_count, hex("80 00 00 00"), "out of range integral type conversion attempted"},
      {"bad first byte", read_text, hex("00 00 00 02 'a' ff"), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad second byte", read_text, hex("00 00 00 02 c3 28"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad third byte", read_text, hex("00 00 00 03 e2 82 28"), "invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth byte", read_text, hex("00 00 00 05 'x' f0 9f 98 28"), "invalid utf-8 sequence of 3 bytes from index 1"},
      {"overlong", read_text, hex("00 00 00 02 c0 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", read_text, hex("00 00 00 03 ed a0 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"beyond U+10FFFF", read_text, hex("00 00 00 04 f4 90 80 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ends inside a character", read_text, hex("00 00 00 03 'a' e2 82"), "incomplete utf-8 byte sequence from index 1"},
      {"valid multi-byte", read_text, hex("00 00 00 09 c3 a9 e2 82 ac f0 9f 98 80"), ""},
  };
  for (const auto& c : cases) {
    WireReader r(c.bytes);
    c.read(r);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name;
  }
}

TEST(WireReader, BytesAreNotCheckedAsText) {
  ByteVector b = hex("00 00 00 02 ff fe");
  WireReader r(b);
  EXPECT_EQ(r.bytes(), std::string("\xff\xfe", 2));
  EXPECT_TRUE(r.ok());
}

TEST(WireReader, VariantIndexesCountFromOne) {
  struct Case {
    ByteVector bytes;
    std::string error;
  };
  const Case cases[] = {
      {hex("00 00 00 01"), ""},
      {hex("00 00 00 02"), ""},
      {hex("00 00 00 00"), "Invalid DetailLevel enum value: 0"},
      {hex("00 00 00 03"), "Invalid DetailLevel enum value: 3"},
      {hex("ff ff ff ff"), "Invalid DetailLevel enum value: -1"},
  };
  for (const auto& c : cases) {
    WireReader r(c.bytes);
    std::uint32_t position = r.variant("DetailLevel", 2);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << hex_of(c.bytes);
    if (r.ok()) {
      EXPECT_EQ(position + 1, c.bytes[3]);
    }
  }
}

TEST(WireReader, FirstFailureIsKeptAndLaterReadsAreEmpty) {
  ByteVector b = hex("02 00 00 00 01 'a'");
  WireReader r(b);
  EXPECT_FALSE(r.boolean());
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(r.count(), 0u);
  EXPECT_EQ(r.error(), "unexpected byte for Boolean");
}

TEST(WireReader, HugeListCountFailsAtTheFirstMissingItem) {
  ByteVector b = hex("7f ff ff ff 00 00 00 00");
  WireReader r(b);
  auto items = r.list([&] { return r.text(); });
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(r.error(), "not enough bytes remaining in buffer (0 < 4)");
}

TEST(WireReader, LeftoverBytesAreJunk) {
  ByteVector b = hex("01 00 00");
  WireReader r(b);
  r.boolean();
  r.finish();
  EXPECT_EQ(r.error(), "junk data left in buffer after lifting (count: 2)");
}

TEST(WireWriter, WritesBigEndianAndReleasesWithoutCopy) {
  WireWriter w;
  w.u8(7);
  w.u32(0x01020304);
  w.i32(-2);
  w.u64(0x0102030405060708ull);
  w.f64(-0.0);
  w.boolean(true);
  w.text("hé");
  w.optional(std::optional<int>{}, [&](int) {});
  w.variant(2);
  const std::uint8_t* data = w.data();
  ByteBuffer out = w.release();
  EXPECT_EQ(out.data, data);
  EXPECT_GE(out.capacity, out.length);
  EXPECT_EQ(hex_of(take(out)),
            "07 01 02 03 04 ff ff ff fe 01 02 03 04 05 06 07 08 80 00 00 00 00 00 00 00 01 00 00 00 03 68 c3 a9 00 00 00 00 03");
  EXPECT_EQ(w.size(), 0u);
}

// A text written is always valid UTF-8: each ill-formed sequence (the
// longest start of a valid sequence, or else one byte) becomes U+FFFD, and
// the count is that of the bytes written. Byte sequences stay as they are.
TEST(WireWriter, TextsAreWrittenAsValidUtf8) {
  const struct {
    const char* name;
    std::string text;
    const char* written;  // hex of the text's bytes as written
  } cases[] = {
      {"valid", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "68 c3a9 e282ac f09f9880"},
      {"byte that starts nothing", "a\xFF" "b", "61 efbfbd 62"},
      {"continuation byte alone", "\x80", "efbfbd"},
      {"character cut short at the end", "a\xE2\x82", "61 efbfbd"},
      {"character cut short inside", "\xE2\x82z\xF0\x9F\x98", "efbfbd 7a efbfbd"},
      {"overlong form", "\xC0\xAF", "efbfbd efbfbd"},
      {"surrogate", "\xED\xA0\x80", "efbfbd efbfbd efbfbd"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "efbfbd efbfbd efbfbd efbfbd"},
      {"replacement character itself", "\xEF\xBF\xBD", "efbfbd"},
  };
  for (const auto& c : cases) {
    ByteVector bytes = hex(c.written);
    WireWriter w;
    w.text(c.text);
    ByteVector count = {0, 0, 0, static_cast<std::uint8_t>(bytes.size())};
    EXPECT_EQ(hex_of(take(w.release())), hex_of(cat({count, bytes}))) << c.name;
    WireWriter raw;
    raw.raw_text(c.text);
    EXPECT_EQ(hex_of(take(raw.release())), hex_of(bytes)) << c.name;
  }
  WireWriter w;
  w.bytes("\xFF");
  EXPECT_EQ(hex_of(take(w.release())), "00 00 00 01 ff");
}

// A shared text is written whole the first time and then named by its
// number; plain texts between them neither take a number nor are named; an
// ill-formed one is named by its bytes as given; the numbering starts again
// after release, and a writer of shared texts refuses to be truncated.
TEST(WireWriter, SharedTextsAreNamedByTheirNumberAfterTheFirstTime) {
  WireWriter w;
  w.shared_text("ab");
  w.text("ab");
  w.shared_text("c\xFF");
  w.shared_text("ab");
  w.shared_text("c\xFF");
  w.shared_text("");
  w.shared_text("");
  EXPECT_THROW(w.truncate(0), std::logic_error);
  EXPECT_EQ(hex_of(take(w.release())),
            hex_of(hex("00000002 6162 00000002 6162 00000004 63efbfbd ffffffff fffffffe 00000000 fffffffd")));
  w.shared_text("ab");
  EXPECT_EQ(hex_of(take(w.release())), hex_of(hex("00000002 6162")));
}

TEST(WireWriter, CountBeyondSignedThirtyTwoBitsIsRefused) {
  WireWriter w;
  w.count(2147483647u);
  EXPECT_THROW(w.count(2147483648u), std::length_error);
}

TEST(WireWriter, GrowsAcrossManyWrites) {
  WireWriter w;
  for (int i = 0; i < 100000; ++i) w.u32(static_cast<std::uint32_t>(i));
  ByteVector bytes = take(w.release());
  ASSERT_EQ(bytes.size(), 400000u);
  WireReader r(bytes);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(r.u32(), static_cast<std::uint32_t>(i));
}

// The host reads a large result where it lies and pads it with zero bytes
// in the room after it: every released buffer keeps that room, at any size
// and after a truncation or a replaced head.
TEST(WireWriter, ReleasedBuffersKeepSpareRoomAfterTheirBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{57},
                           std::size_t{64}, std::size_t{120}, std::size_t{4096}, std::size_t{1} << 20}) {
    WireWriter w;
    for (std::size_t i = 0; i < size; ++i) w.u8(static_cast<std::uint8_t>(i));
    ByteBuffer out = w.release();
    EXPECT_EQ(out.length, size);
    if (size != 0) {
      EXPECT_GE(out.capacity - out.length, WireWriter::kSpareBytes) << size;
    }
    buffer_free(out);
  }
  WireWriter w;
  w.raw(std::string(100, 'x'));
  w.replace_head(4, std::string(60, 'y'));
  ByteBuffer out = w.release();
  EXPECT_EQ(out.length, 156u);
  EXPECT_GE(out.capacity - out.length, WireWriter::kSpareBytes);
  buffer_free(out);
}

}  // namespace
}  // namespace stackvet::bindings::hostlink
