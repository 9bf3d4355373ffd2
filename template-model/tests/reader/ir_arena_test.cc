/*
 * Exercises the arena of template nodes, the insertion-ordered maps keyed by path text, the values
 * and intrinsic calls those nodes carry, and the conversion of JSON data to typed values. Several
 * tests run a table of cases through one body, so a failure message names the case or key it came
 * from. The storage tests share one pattern: fill a container, copy or move it, destroy or alter
 * the source, then read the survivors. That order matters, because a key or payload still tied to
 * its source would only show up once the source is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "support/src/log.h"
#include "template-model/src/reader/ir.h"
#include "template-model/src/json/value.h"

namespace stackvet::template_model {
namespace {

using ir::Intrinsic;
using ir::IrArena;
using ir::IrValue;
using ir::NULL_REF;

TEST(IrArena, MissedLookupsYieldSentinelAndWarn) {
  IrArena arena;
  arena.push(IrValue::string("x"), "A");
  // The capture starts after the push and before the lookups, so the records counted below come
  // from the lookups alone.
  log::ScopedCapture capture;
  EXPECT_TRUE(arena.value(NULL_REF).is_null());
  EXPECT_TRUE(arena.span(NULL_REF).is_unset());
  EXPECT_FALSE(arena.string_at(NULL_REF).has_value());
  EXPECT_FALSE(arena.string_at(1).has_value());
  EXPECT_EQ(arena.string_at(0), "x");
  // Four lookups miss and one hits: value, span and string_at on NULL_REF, then string_at(1) on an
  // arena of size 1. string_at(0) finds "x" and must add no record, hence exactly four, with
  // string_at(1) at index 3. NULL_REF shows up in the text as 4294967295, the largest 32-bit
  // value.
  auto records = capture.records("template_model::ir");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "NodeRef 4294967295 out of bounds (arena size 1), returning sentinel");
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[3].message, "NodeRef 1 out of bounds (arena size 1), returning sentinel");
}

// References are positions handed out from 0 in push order, whichever of the two push methods is
// used. push takes no span and so leaves it unset, while push_node keeps the one in the node it is
// given.
TEST(IrArena, PushKeepsPathAndUnsetSpan) {
  IrArena arena;
  auto a = arena.push(IrValue::integer(1), "A/0");
  auto b = arena.push_node(ir::IrNode{"A/1", IrValue::integer(2), SourceSpan{1, 2, 3, 4}});
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(arena.node(a).path, "A/0");
  EXPECT_TRUE(arena.span(a).is_unset());
  EXPECT_EQ(arena.span(b), (SourceSpan{1, 2, 3, 4}));
}

// Paths and index keys are owned text: they outlive the arena or index they
// were copied or moved from, long texts included.
TEST(IrArena, CopiesAndMovesKeepPathsAndKeys) {
  // Far longer than any small-string buffer, so this text lives on the heap, while "Resources/A"
  // may fit inside the string object. The two lengths cover both ways a string can be held.
  const std::string long_path(40000, 'p');
  // Held in optionals so that reset can destroy the sources while the copies and moved-to objects
  // live on.
  std::optional<IrArena> original(std::in_place);
  std::optional<ir::SpanIndex> spans(std::in_place);
  {
    // These strings die at the end of the block, so a path or key that merely pointed at them
    // would already dangle when the copies are made.
    std::string a = "Resources/A", b = long_path;
    original->push(IrValue::integer(1), a);
    original->push(IrValue::integer(2), b);
    (*spans)[a] = SourceSpan{1, 2, 3, 4};
    spans->try_emplace(b, SourceSpan{5, 6, 7, 8});
  }
  // Copies come before moves, because a move takes the contents the copies need.
  IrArena copy = *original;
  ir::SpanIndex spans_copy = *spans;
  IrArena moved = std::move(*original);
  ir::SpanIndex spans_moved = std::move(*spans);
  original.reset();
  spans.reset();
  for (const IrArena* arena : {&copy, &moved}) {
    EXPECT_EQ(arena->node(0).path, "Resources/A");
    EXPECT_EQ(arena->node(1).path, long_path);
  }
  for (const ir::SpanIndex* index : {&spans_copy, &spans_moved}) {
    EXPECT_EQ(index->at("Resources/A"), (SourceSpan{1, 2, 3, 4}));
    EXPECT_EQ(index->at(long_path), (SourceSpan{5, 6, 7, 8}));
    EXPECT_EQ(index->size(), 2u);
  }
}

// Keys of every length the hash reads differently (empty, 1-3, 4-7, 8-16,
// longer, with a partial last block), and near misses of each: lookups find
// exactly the inserted keys and iteration follows insertion order.
TEST(ViewKeyMap, LookupsOfPresentAndAbsentKeys) {
  struct Case {
    std::string key;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"", 1},
      {"A", 2},
      {"AB", 3},
      {"ABC", 4},
      {"ABCD", 5},
      {"ABCDEFG", 6},
      {"ABCDEFGH", 7},
      {"ABCDEFGHIJKLMNOP", 8},
      {"ABCDEFGHIJKLMNOPQ", 9},
      {"Resources/Queue1/Properties/Tags/0/Value/Fn::Join/1/2", 10},
      {"Resources/Queue1/Properties/Tags/0/Value/Fn::Join/1/3", 11},
      {"Resources/Queue2/Properties/Tags/0/Value/Fn::Join/1/2", 12},
      {"\xC3\xA9t\xC3\xA9", 13},
  };
  ir::PathIndex index;
  // The second member of the result tells whether the key was new. The keys here are distinct, so
  // each insert must report true.
  for (const Case& c : cases) EXPECT_TRUE(index.try_emplace(c.key, c.value).second) << c.key;
  ASSERT_EQ(index.size(), std::size(cases));
  std::size_t position = 0;
  for (const auto& [key, value] : index) {
    EXPECT_EQ(key, cases[position].key);
    EXPECT_EQ(value, cases[position].value);
    ++position;
  }
  for (const Case& c : cases) {
    auto it = index.find(c.key);
    ASSERT_NE(it, index.end()) << c.key;
    EXPECT_EQ(it->second, c.value);
    // Looking up with a hash computed beforehand must land on the same entry as find, which hashes
    // the key itself.
    EXPECT_EQ(index.find_hashed(c.key, index.hash_of(c.key)), it);
    // Inserting a key that is present is refused and leaves its value alone: 99 is passed here,
    // and the at call that follows must still return the value from the table.
    EXPECT_FALSE(index.try_emplace(c.key, 99u).second) << c.key;
    EXPECT_EQ(index.at(c.key), c.value);
    // Near misses: one more byte, one byte less, the last byte changed;
    // found only when they are keys themselves.
    std::vector<std::string> misses = {c.key + "/"};
    // The empty key has no last byte to drop or change, so its only near miss is "/".
    if (!c.key.empty()) {
      misses.push_back(c.key.substr(0, c.key.size() - 1));
      misses.push_back(c.key);
      // Flipping the lowest bit gives the neighbouring character: "A" becomes "@", but a key
      // ending in "/2" becomes the one ending in "/3", which is in the table.
      misses.back().back() = static_cast<char>(misses.back().back() ^ 1);
    }
    for (const std::string& miss : misses) {
      // The expected answer comes from scanning the table rather than from the map, since some
      // near misses are keys: "ABCD" less one byte is "ABC", and "A" less one byte is the empty
      // key.
      const bool is_key = std::any_of(std::begin(cases), std::end(cases), [&](const Case& k) { return k.key == miss; });
      EXPECT_EQ(index.contains(miss), is_key) << miss;
      EXPECT_EQ(index.find(miss) != index.end(), is_key) << miss;
    }
  }
  EXPECT_THROW(index.at("absent"), std::out_of_range);
  // A map that never received an entry must answer lookups too, the empty key included. same_hash
  // is then asked across two maps with different value types, one filled and one not.
  const ir::SpanIndex empty;
  EXPECT_EQ(empty.find("A"), empty.end());
  EXPECT_FALSE(empty.contains(""));
  EXPECT_TRUE(index.same_hash(empty));
}

// Many keys: the slots grow several times; every key stays found with its
// first value, repeated inserts keep the entry where it was, and clearing
// leaves a map that fills again.
TEST(ViewKeyMap, GrowthKeepsEveryEntry) {
  constexpr std::uint32_t kKeys = 100000;
  auto key = [](std::uint32_t i) { return "Resources/R" + std::to_string(i) + "/Properties/P"; };
  ir::PathIndex index;
  // The second round refills the same map after clear, so entries or slots left over from the
  // first round would break the size, order or value checks.
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < kKeys; ++i) index.try_emplace(key(i), i);
    ASSERT_EQ(index.size(), kKeys);
    // Assigning to a present key changes its value but not its position. Every seventh entry gets
    // its number plus one, so key 7 holds 8 while key 8 keeps 8.
    for (std::uint32_t i = 0; i < kKeys; i += 7) index.insert_or_assign(key(i), i + 1);
    std::uint32_t i = 0;
    for (const auto& [k, v] : index) {
      ASSERT_EQ(k, key(i));
      ASSERT_EQ(v, i % 7 == 0 ? i + 1 : i);
      ++i;
    }
    // Absent keys are searched in the full map, where a probe has the most occupied slots to pass
    // before it can give up.
    for (std::uint32_t j = 0; j < kKeys; ++j) ASSERT_FALSE(index.contains(key(j) + "x")) << j;
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(key(0)), index.end());
  }
}

// A map reserved far past what it holds gives the room back: entries keep
// their order and values, absent keys stay absent, and the map grows again
// from its smaller table.
TEST(ViewKeyMap, ShrinkToFitKeepsEveryEntry) {
  struct Case {
    std::size_t reserved;
    std::uint32_t held;
  };
  // The pairs range from a map with nothing reserved or held, through room reserved but unused, to
  // one holding as many entries as were reserved.
  const Case cases[] = {{0, 0}, {1000, 0}, {1000, 1}, {100000, 700}, {4096, 3000}, {3000, 3000}};
  auto key = [](std::uint32_t i) { return "Resources/R" + std::to_string(i) + "/Properties/P"; };
  for (const Case& c : cases) {
    ir::PathIndex index;
    index.reserve(c.reserved);
    for (std::uint32_t i = 0; i < c.held; ++i) index.try_emplace(key(i), i);
    index.shrink_to_fit();
    for (std::uint32_t round = 0; round < 2; ++round) {
      // Each round starts with a multiple of the first fill: with 700 held, round 0 checks 700
      // entries and adds 700 more, and round 1 checks 1400. When nothing is held the loops do
      // nothing, leaving the size and the absent key to check.
      const std::uint32_t held = c.held * (round + 1);
      ASSERT_EQ(index.size(), held) << c.reserved;
      std::uint32_t i = 0;
      for (const auto& [k, v] : index) {
        ASSERT_EQ(k, key(i)) << c.reserved;
        ASSERT_EQ(v, i) << c.reserved;
        ++i;
      }
      for (std::uint32_t j = 0; j < held; ++j) ASSERT_EQ(index.find(key(j))->second, j) << c.reserved;
      // The first number not inserted yet, which the loop below adds when the case holds any
      // entries.
      EXPECT_FALSE(index.contains(key(held))) << c.reserved;
      // Inserts after the shrink grow the smaller table.
      for (std::uint32_t j = held; j < held + c.held; ++j) ASSERT_TRUE(index.try_emplace(key(j), j).second);
    }
  }
}

// Copies own their keys (borrowed ones included); moves take the entries
// and leave an empty map that can be filled again.
TEST(ViewKeyMap, CopiesAndMovesOwnTheirKeys) {
  struct Case {
    std::string_view name;
    bool borrowed;
    bool assign;  // copy or move assignment rather than construction
  };
  const Case cases[] = {
      {"constructed from owned keys", false, false},
      {"constructed from borrowed keys", true, false},
      {"assigned from owned keys", false, true},
      {"assigned from borrowed keys", true, true},
  };
  for (const Case& c : cases) {
    // Keys are prefixes of this text, "k", "kk" and so on up to 40 characters. Borrowed keys point
    // into it, so it has to stay alive as long as a map may still refer to it.
    std::optional<std::string> text(std::string(64, 'k'));
    std::optional<ir::SpanIndex> source(std::in_place);
    for (std::size_t n = 1; n <= 40; ++n) {
      const std::string_view key = std::string_view(*text).substr(0, n);
      // The start column stores the key's length, which lets the later checks tell from the value
      // alone which key an entry belongs to.
      const SourceSpan span{1, static_cast<std::uint32_t>(n), 1, 1};
      if (c.borrowed) source->try_emplace_borrowed(key, span);
      else source->try_emplace(std::string(key), span);
    }
    ir::SpanIndex copy;
    ir::SpanIndex moved;
    // Gives the target an entry beforehand, so that move assignment is seen to discard old
    // contents rather than merge with them.
    moved.try_emplace("stale", SourceSpan{});
    if (c.assign) {
      copy = *source;
      moved = std::move(*source);
    } else {
      // Here the constructors do the copying and moving from the source. The results then reach
      // the shared variables by move assignment, so the checks below serve both kinds of case.
      copy = ir::SpanIndex(*source);
      ir::SpanIndex taken(std::move(*source));
      moved = std::move(taken);
    }
    // The source is read after its move on purpose: it must be empty and still accept an insert.
    EXPECT_TRUE(source->empty()) << c.name;
    source->try_emplace("again", SourceSpan{});
    EXPECT_EQ(source->size(), 1u) << c.name;
    source.reset();
    // Owned keys must survive the loss of the text they were built from. In the borrowed cases the
    // text stays, because the moved map takes its entries over as they are and may still point
    // into it.
    if (!c.borrowed) text.reset();
    for (const ir::SpanIndex* index : {&copy, &moved}) {
      ASSERT_EQ(index->size(), 40u) << c.name;
      EXPECT_FALSE(index->contains("stale")) << c.name;
      for (std::uint32_t n = 1; n <= 40; ++n) {
        auto it = index->find(std::string(n, 'k'));
        ASSERT_NE(it, index->end()) << c.name << " " << n;
        EXPECT_EQ(it->second.start_column, n) << c.name;
      }
    }
    // The copy's keys are its own: they stay when the borrowed text changes.
    if (text) text->assign(64, 'x');
    // Only the copy is checked once the text has been overwritten, since the moved map's keys may
    // be views of that text.
    for (const auto& [key, span] : copy) EXPECT_EQ(key, std::string(span.start_column, 'k')) << c.name;
  }
}

TEST(Intrinsic, NameOfEveryKindAndConditionReferences) {
  struct Case {
    Intrinsic call;
    std::string_view name;
  };
  // A Ref whose target starts with "Condition:" is named Condition, even with nothing after the
  // colon, while a bare "Condition" is an ordinary Ref. The two forms of If, one holding a
  // condition name and the other a node, share the name Fn::If.
  const Case cases[] = {
      {Intrinsic::Ref{"Bucket"}, "Ref"},
      {Intrinsic::Ref{"Condition:IsProd"}, "Condition"},
      {Intrinsic::Ref{"Condition:"}, "Condition"},
      {Intrinsic::Ref{"Condition"}, "Ref"},
      {Intrinsic::If{"C", 0, 1}, "Fn::If"},
      {Intrinsic::IfExpr{0, 1, 2}, "Fn::If"},
      {Intrinsic::make_join(0, 1), "Fn::Join"},
      {Intrinsic::make_each_member_in(0, 1), "Fn::EachMemberIn"},
      {Intrinsic::make_value_of_all("a", "b"), "Fn::ValueOfAll"},
      {Intrinsic::ForEach{"L", "X", 0, 1}, "Fn::ForEach"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call.name(), c.name);
  EXPECT_EQ(Intrinsic(Intrinsic::EachMemberIn{0, 1}).kind(), Intrinsic::Kind::EachMemberIn);
  // Pins the number of this kind, so adding, removing or reordering kinds ahead of it fails here.
  EXPECT_EQ(static_cast<int>(Intrinsic::Kind::EachMemberIn), 27);
}

// The payload of the kinds below as text, to compare calls.
std::string describe(const Intrinsic& call) {
  if (const auto* sub = call.as<Intrinsic::Sub>()) {
    std::string out = "Sub " + sub->template_text;
    // The variables are optional, so a Sub without them is described by its template text alone.
    if (sub->variables)
      for (const ir::IrMember& m : *sub->variables) out += " " + m.key + "=" + std::to_string(m.node);
    return out;
  }
  if (const auto* each = call.as<Intrinsic::ForEach>())
    return "ForEach " + each->loop_name + " " + each->identifier + " " + std::to_string(each->collection) + " " +
           std::to_string(each->template_node);
  if (const auto* join = call.as<Intrinsic::Join>())
    return "Join " + std::to_string(join->delimiter) + " " + std::to_string(join->values);
  if (const auto* ref = call.as<Intrinsic::Ref>()) return "Ref " + ref->target;
  return "other";
}

// A call's payload is its own: copies (constructed or assigned) change
// independently, moves take it, and a moved-from call reads as an empty Ref.
TEST(Intrinsic, CopiesAndMovesOfThePayload) {
  struct Case {
    Intrinsic call;
    std::string_view text;
  };
  const Case cases[] = {
      {Intrinsic::Sub{"${A}-x", ir::IrMembers{{"A", 3}}}, "Sub ${A}-x A=3"},
      {Intrinsic::ForEach{"Loop", "X", 1, 2}, "ForEach Loop X 1 2"},
      {Intrinsic::make_join(4, 5), "Join 4 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.call), c.text);
    Intrinsic copy = c.call;
    // Starts as a different kind, so the assignment has to replace the whole payload and its kind.
    Intrinsic assigned = Intrinsic::Ref{"Other"};
    assigned = copy;
    EXPECT_EQ(describe(copy), c.text);
    EXPECT_EQ(describe(assigned), c.text);
    // Changing a copy leaves the others as they were.
    copy.storage() = Intrinsic::Ref{"Changed"};
    EXPECT_EQ(describe(copy), "Ref Changed");
    EXPECT_EQ(describe(assigned), c.text);
    EXPECT_EQ(describe(c.call), c.text);

    Intrinsic moved = std::move(assigned);
    EXPECT_EQ(describe(moved), c.text);
    EXPECT_EQ(assigned.kind(), Intrinsic::Kind::Ref) << c.text;  // NOLINT(bugprone-use-after-move)
    // The trailing space is the separator followed by an empty target.
    EXPECT_EQ(describe(assigned), "Ref ");
    // A moved-from call takes a new payload.
    assigned = moved;
    EXPECT_EQ(describe(assigned), c.text);
    // The target still holds a payload here, so this covers a move onto an occupied call as well
    // as into a fresh one.
    moved = std::move(assigned);
    EXPECT_EQ(describe(moved), c.text);
  }
}

// The article belongs to the text, which lets messages insert it directly, as in "got a list".
// Integers and fractions share one description.
TEST(IrValue, KindDescriptions) {
  EXPECT_EQ(IrValue().kind_description(), "null");
  EXPECT_EQ(IrValue::number(1.5).kind_description(), "a number");
  EXPECT_EQ(IrValue::integer(1).kind_description(), "a number");
  EXPECT_EQ(IrValue::array({}).kind_description(), "a list");
  EXPECT_EQ(IrValue::intrinsic(Intrinsic::Ref{"A"}).kind_description(), "an intrinsic function");
}

TEST(Ir, CustomResourceType) {
  struct Case {
    std::string_view type;
    bool custom;
  };
  // "Custom::" is matched as a case-sensitive prefix that needs both colons but nothing after
  // them. The CloudFormation name must match in full, so one extra character makes it an ordinary
  // type.
  const Case cases[] = {
      {"Custom::", true},
      {"Custom::Thing", true},
      {"custom::Thing", false},
      {"Custom:", false},
      {"AWS::CloudFormation::CustomResource", true},
      {"AWS::CloudFormation::CustomResourceX", false},
      {"AWS::S3::Bucket", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ir::is_custom_resource_type(c.type), c.custom) << c.type;
}

TEST(JsonValue, FromAuthored) {
  using json_value::JsonValue;
  using E = json_value::JsonValueEnum;
  // The largest unsigned 64-bit number does not fit a signed one and becomes a Float, which rounds
  // 18446744073709551615 up to 18446744073709551616. The next check uses the largest value that
  // still fits and stays an Int.
  EXPECT_EQ(JsonValue::from_authored(JsonData(std::numeric_limits<std::uint64_t>::max())).value.v,
            E::Storage(E::Float{18446744073709551616.0}));
  EXPECT_EQ(JsonValue::from_authored(JsonData(9223372036854775807ull)).value.v,
            E::Storage(E::Int{9223372036854775807ll}));
  EXPECT_EQ(JsonValue::from_authored(JsonData(-1)).value.v, E::Storage(E::Int{-1}));

  JsonObject o;
  o.append("a", JsonData(JsonArray{JsonData(1), JsonData("x")}));
  o.append("b", JsonData(nullptr));
  o.append("a", JsonData(true));  // a repeated key replaces the earlier value
  E converted = JsonValue::from_authored(JsonData(std::move(o))).value;
  const auto& obj = std::get<E::Object>(converted.v);
  // Three appends leave two keys: "a" keeps its first position but now holds true, and its earlier
  // list is gone.
  ASSERT_EQ(obj.size(), 2u);
  EXPECT_EQ(obj.keys[0], "a");
  EXPECT_EQ(obj.values[0].v, E::Storage(E::Bool{true}));
  EXPECT_EQ(obj.find("b")->v, E::Storage(E::Null{}));
}

TEST(JsonValue, DeepNestingConvertsWithoutRecursion) {
  JsonData v = JsonData(1);
  for (int i = 0; i < 5000; ++i) {
    JsonArray wrap;
    // Moving the value into its wrapper keeps each step cheap; a copy would duplicate the whole
    // nest built so far.
    wrap.push_back(std::move(v));
    v = JsonData(std::move(wrap));
  }
  auto converted = json_value::JsonValue::from_authored(v);
  const auto* level = &converted.value;
  int depth = 0;
  // Walks down by pointer until the innermost number, which is not an Array and ends the loop.
  // Each wrap adds one level, so the count must equal the number of wraps.
  while (const auto* a = std::get_if<json_value::JsonValueEnum::Array>(&level->v)) {
    level = &a->items.at(0);
    ++depth;
  }
  EXPECT_EQ(depth, 5000);
}

}  // namespace
}  // namespace stackvet::template_model
