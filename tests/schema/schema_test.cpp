// Struct look-up by name and union member selection.
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "schema/qos_cs.h"
#include "schema/schema_table.h"

namespace {

// Comparing addresses rather than names also catches a duplicate name: a look-up gives one answer,
// so one of two equal entries would not get its own address back.
TEST(SchemaFindStruct, FindsEveryStructOfTheLibraryByItsOwnName) {
  // Adding or removing a struct in the library means changing this count too.
  ASSERT_EQ(qos_cs.struct_count, 19);
  for (int32_t i = 0; i < qos_cs.struct_count; ++i) {
    const schema_struct& s = qos_cs.structs[i];
    EXPECT_EQ(schema_find_struct(&qos_cs, s.name), &s) << s.name;
  }
}

// Three of the names share a beginning, so a comparison that stops at the end of the shorter name
// would confuse them.
TEST(SchemaFindStruct, PacketDescriptionsAndPrefixNames) {
  const schema_struct* pkg = schema_find_struct(&qos_cs, "QOSCSPkg");
  const schema_struct* body = schema_find_struct(&qos_cs, "QOSCSPkgBody");
  ASSERT_NE(pkg, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(pkg->name, "QOSCSPkg");  // not the longer name it begins
  EXPECT_STREQ(body->name, "QOSCSPkgBody");
  EXPECT_STREQ(schema_find_struct(&qos_cs, "QOSCSPkgHead")->name, "QOSCSPkgHead");
  // Pins the size as a literal, so a change to the description that alters it shows up here.
  EXPECT_EQ(pkg->host_size, 20152);
}

TEST(SchemaFindStruct, NamesThatAreNotThereGiveNothing) {
  // Near misses around real entries, plus names that sort outside the table at either end, where a
  // search could step past its bounds.
  const char* missing[] = {
      "",                   // empty
      "qoscspkg",           // case differs
      "QOSCSPKG",           // case differs
      "QOSCSPkgX",          // one character more
      "QOSCSPk",            // one character less
      "QOSCSPkgBod",        // between two names
      "A",                  // before the first
      "zzz",                // after the last
      "QosCSGameSvrList ",  // trailing blank
      "\xff",               // high byte sorts last
  };
  for (const char* name : missing) {
    // EXPECT lets the loop go on to the remaining names after a failure, and the quotes make a
    // blank or empty name visible in the message.
    EXPECT_EQ(schema_find_struct(&qos_cs, name), nullptr) << '"' << name << '"';
  }
}

TEST(SchemaFindStruct, MissingLibraryOrNameOrEmptyLibrary) {
  EXPECT_EQ(schema_find_struct(nullptr, "QOSCSPkg"), nullptr);
  EXPECT_EQ(schema_find_struct(&qos_cs, nullptr), nullptr);
  // Its pointers are null and its counts zero, so a look-up that read an entry before checking the
  // count would fail here.
  const schema_library empty = {"empty", 10, nullptr, 0, nullptr, 0, nullptr};
  EXPECT_EQ(schema_find_struct(&empty, "QOSCSPkg"), nullptr);
}

// One row: a selector value and the index of the alternative it must choose, or SCHEMA_NO_MEMBER.
// The tests over synthetic unions pass their union directly and do not read union_name.
struct select_case {
  const char* union_name;
  int32_t value;
  int32_t expected;
};

// The result is a position in the entries, not the selector itself: for QOSCSPkgBody 1 gives 0 and
// 5 gives 4, while QOSAppendDesc starts at 0, so value and index agree. The 32-bit extremes would
// expose a signed subtraction of the first case that overflows, such as INT32_MIN - 1.
TEST(SchemaSelectMember, QosCsUnions) {
  const select_case cases[] = {
      {"QOSCSPkgBody", 1, 0},
      {"QOSCSPkgBody", 2, 1},
      {"QOSCSPkgBody", 3, 2},
      {"QOSCSPkgBody", 4, 3},
      {"QOSCSPkgBody", 5, 4},
      {"QOSCSPkgBody", 0, SCHEMA_NO_MEMBER},
      {"QOSCSPkgBody", 6, SCHEMA_NO_MEMBER},
      {"QOSCSPkgBody", -1, SCHEMA_NO_MEMBER},
      {"QOSCSPkgBody", INT32_MIN, SCHEMA_NO_MEMBER},
      {"QOSCSPkgBody", INT32_MAX, SCHEMA_NO_MEMBER},
      {"QOSAppendDesc", 0, 0},
      {"QOSAppendDesc", 1, 1},
      {"QOSAppendDesc", 2, 2},
      {"QOSAppendDesc", 3, SCHEMA_NO_MEMBER},
      {"QOSAppendDesc", -1, SCHEMA_NO_MEMBER},
  };
  for (const auto& c : cases) {
    const schema_struct* u = schema_find_struct(&qos_cs, c.union_name);
    // Stops the test on a missing union. A null union also selects SCHEMA_NO_MEMBER, so the rows
    // expecting that would otherwise pass without testing anything.
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(schema_select_member(u, c.value), c.expected) << c.union_name << " " << c.value;
  }
  // Ties the indices above to alternatives: selector 1 gives index 0, which must be TestReq, and
  // selector 5 gives index 4, QOSRep. Reordering the entries would break this even if the indices
  // still matched.
  const char* names[] = {"TestReq", "TestRes", "QOSGetReq", "QOSGetRes", "QOSRep"};
  const schema_struct* body = schema_find_struct(&qos_cs, "QOSCSPkgBody");
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(body->entries[i].name, names[i]);
  }
}

// Neither a null description nor one that is not a union has an alternative to offer, and both
// must say so with the same answer as an unmatched value.
TEST(SchemaSelectMember, NotAUnionOrMissing) {
  EXPECT_EQ(schema_select_member(nullptr, 1), SCHEMA_NO_MEMBER);
  EXPECT_EQ(schema_select_member(schema_find_struct(&qos_cs, "QOSCSPkg"), 0), SCHEMA_NO_MEMBER);
}

// Synthetic unions: alternatives that are plain integers, each with a case
// range.
using schema_table::field;

// Both ends are inclusive: alt(0, 4) takes 4 but not 5. A low above its high, as in alt(71, 70),
// matches no value. Every alternative has the same name, so the tests can tell them apart only by
// index.
constexpr field alt(int32_t low, int32_t high) {
  return field("alt", SCHEMA_TYPE_INT, 0).when_range(low, high);
}

// 20 alternatives, ranges [10i, 10i + 4], one range empty: the binary search.
constexpr auto kWide = schema_table::entries(
    alt(0, 4), alt(10, 14), alt(20, 24), alt(30, 34), alt(40, 44), alt(50, 54), alt(60, 64),
    alt(71, 70) /* empty */, alt(80, 84), alt(90, 94), alt(100, 104), alt(110, 114), alt(120, 124),
    alt(130, 134), alt(140, 144), alt(150, 154), alt(160, 164), alt(170, 174), alt(180, 184),
    alt(190, 194));
// Points into kWide, which has static storage, so the pointer stays valid for the whole run. The
// empty range still sits in ascending order between 64 and 80, and it occupies index 7, so 80
// selects 8 rather than 7.
const schema_struct kWideUnion = {
    "Wide", SCHEMA_KIND_UNION, 10, 4, kWide.data(), static_cast<int32_t>(kWide.size()), 0, 0, 0,
    nullptr};

// Five alternatives with gaps: the scan.
constexpr auto kGaps =
    schema_table::entries(alt(1, 1), alt(3, 3), alt(4, 6), alt(10, 10), alt(20, 29));
// Mixes single values with ranges, so an index cannot be worked out from the value alone: 4, 5 and
// 6 all select 2, while 10 selects 3.
const schema_struct kGapUnion = {
    "Gaps", SCHEMA_KIND_UNION, 10, 4, kGaps.data(), static_cast<int32_t>(kGaps.size()), 0, 0, 0,
    nullptr};

// Sixteen consecutive single values from -8: the direct guess with a
// negative first case.
constexpr auto kRun =
    schema_table::entries(alt(-8, -8), alt(-7, -7), alt(-6, -6), alt(-5, -5), alt(-4, -4),
                          alt(-3, -3), alt(-2, -2), alt(-1, -1), alt(0, 0), alt(1, 1), alt(2, 2),
                          alt(3, 3), alt(4, 4), alt(5, 5), alt(6, 6), alt(7, 7));
// Has sixteen entries, and with no gaps the index is the value minus the first case: 3 - (-8) =
// 11.
const schema_struct kRunUnion = {
    "Run",  SCHEMA_KIND_UNION, 10, 4, kRun.data(), static_cast<int32_t>(kRun.size()), 0, 0, 0,
    nullptr};

// Probes both ends of ranges and the gaps between them. 70 and 71 are the two bounds of the empty
// range: 70 lies below its low and 71 above its high, so neither may select index 7.
TEST(SchemaSelectMember, BinarySearchFromSixteenAlternatives) {
  const select_case cases[] = {
      {"", 0, 0},
      {"", 4, 0},
      {"", 5, SCHEMA_NO_MEMBER},
      {"", 23, 2},
      {"", 64, 6},
      {"", 70, SCHEMA_NO_MEMBER},
      {"", 71, SCHEMA_NO_MEMBER},
      {"", 80, 8},
      {"", 84, 8},
      {"", 142, 14},
      {"", 194, 19},
      {"", 195, SCHEMA_NO_MEMBER},
      {"", -1, SCHEMA_NO_MEMBER},
      {"", INT32_MIN, SCHEMA_NO_MEMBER},
      {"", INT32_MAX, SCHEMA_NO_MEMBER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema_select_member(&kWideUnion, c.value), c.expected) << c.value;
  }
  // Every value of every non-empty range finds its alternative.
  for (int32_t i = 0; i < 20; ++i) {
    // Index 7 is the empty range, so the pattern 10i to 10i + 4 does not hold for it.
    if (i == 7) continue;
    for (int32_t v = 10 * i; v <= 10 * i + 4; ++v) {
      EXPECT_EQ(schema_select_member(&kWideUnion, v), i) << v;
    }
  }
}

// Covers a value below the first case (0), one past the last (30), and gaps of one value (2) and
// of several (7).
TEST(SchemaSelectMember, ScanOverGaps) {
  const select_case cases[] = {
      {"", 1, 0},
      {"", 2, SCHEMA_NO_MEMBER},
      {"", 3, 1},
      {"", 4, 2},
      {"", 5, 2},
      {"", 6, 2},
      {"", 7, SCHEMA_NO_MEMBER},
      {"", 10, 3},
      {"", 20, 4},
      {"", 29, 4},
      {"", 30, SCHEMA_NO_MEMBER},
      {"", 0, SCHEMA_NO_MEMBER},
      {"", INT32_MIN, SCHEMA_NO_MEMBER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema_select_member(&kGapUnion, c.value), c.expected) << c.value;
  }
}

TEST(SchemaSelectMember, DirectGuessWithNegativeCases) {
  for (int32_t v = -8; v <= 7; ++v) {
    // The run starts at -8, so -8 gives 0 and 7 gives 15.
    EXPECT_EQ(schema_select_member(&kRunUnion, v), v + 8);
  }
  // Just outside the run the computed positions would be -1 and 16, which must be rejected before
  // an entry is read. For INT32_MAX, subtracting -8 does not fit in 32 signed bits.
  EXPECT_EQ(schema_select_member(&kRunUnion, -9), SCHEMA_NO_MEMBER);
  EXPECT_EQ(schema_select_member(&kRunUnion, 8), SCHEMA_NO_MEMBER);
  EXPECT_EQ(schema_select_member(&kRunUnion, INT32_MAX), SCHEMA_NO_MEMBER);
}

TEST(SchemaErrorName, NamesEveryCode) {
  EXPECT_STREQ(schema_error_name(0), "SCHEMA_OK");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_VERSION), "SCHEMA_ERR_VERSION");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_NET_SPACE), "SCHEMA_ERR_NET_SPACE");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_COUNT), "SCHEMA_ERR_COUNT");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_DEPTH), "SCHEMA_ERR_DEPTH");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_STRING), "SCHEMA_ERR_STRING");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_HOST_SPACE), "SCHEMA_ERR_HOST_SPACE");
  EXPECT_STREQ(schema_error_name(SCHEMA_ERR_ARGUMENT), "SCHEMA_ERR_ARGUMENT");
  // An unknown code gives null rather than a substitute text, so a caller has to check before
  // printing it.
  EXPECT_EQ(schema_error_name(-1), nullptr);
  // Pins the numbers separately from the names, since a renumbered code would still pass the
  // checks above. The top bit is set, so the codes are negative as int32_t and are cast before the
  // comparison with unsigned literals.
  EXPECT_EQ(static_cast<uint32_t>(SCHEMA_ERR_ARGUMENT), 0x82010464u);
  EXPECT_EQ(static_cast<uint32_t>(SCHEMA_ERR_HOST_SPACE), 0x82010407u);
  EXPECT_EQ(static_cast<uint32_t>(SCHEMA_ERR_COUNT), 0x82010403u);
}

}  // namespace
