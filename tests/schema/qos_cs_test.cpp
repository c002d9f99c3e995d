// The qos_cs library: constants, host layout and the descriptions that the
// codec relies on.
#include "schema/qos_cs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Pins the generated tables of qos_cs to literal values and checks that they agree with each
// other, so a change to a constant, an offset or a link fails here before it shows up as a wrong
// encoding. One test compares the constants by position, one applies the same rules to every entry
// of every struct, one spells out the selectors, size fields and counts of the packet, and the
// last measures nesting with a recursive helper. The tests only read the shared library
// description, so they can run in any order.
TEST(QosCsConstants, ValuesAndOrder) {
  struct expected_constant {
    const char* name;
    int32_t value;
  };
  const expected_constant expected[] = {
      {"QOS_CS_MAGIC", 30066},
      {"QOS_CS_MAX_QOSLIST", 32},
      {"QOS_CS_MAX_GAMESVR", 64},
      {"QOS_CS_MAX_CONNDIP", 32},
      {"XQOS_CS_STRING_LEN", 32},
      {"QOS_CS_MAX_REP", 8},
      {"QOS_CS_ADINFO_STR_LEN", 128},
      {"QOS_CS_ADINFO_BLOB_LEN", 512},
      {"QOS_CS_ADINFO_MAX_INT", 30},
      {"QOS_CS_ADINFO_MAX_STR", 10},
      {"QOS_MAX_RTT", 3000},
      {"QOS_MAX_STDDEV", 3000},
      {"QOS_RESFLAG_SCORE", 2},
      {"QOS_RESFLAG_QOSLIST", 4},
      {"QOS_RESFLAG_GAMESVR_LIST", 8},
      {"QOS_RESFLAG_CONNDIP_LIST", 16},
      {"QOS_APPEND_DESC_NO", 0},
      {"QOS_APPEND_DESC_LUMORA", 1},
      {"QOS_APPEND_DESC_COMM", 2},
      {"QOS_SPDTST_REQ", 1},
      {"QOS_SPDTST_RES", 2},
      {"QOS_GET_REQ", 3},
      {"QOS_GET_RES", 4},
      {"QOS_REP", 5},
  };
  // Stops the test on a different count, as the loop below uses the library's count to index the
  // expected table.
  ASSERT_EQ(qos_cs.constant_count, static_cast<int32_t>(sizeof expected / sizeof expected[0]));
  for (int32_t i = 0; i < qos_cs.constant_count; ++i) {
    EXPECT_STREQ(qos_cs.constants[i].name, expected[i].name);
    EXPECT_EQ(qos_cs.constants[i].value, expected[i].value) << expected[i].name;
  }
  EXPECT_STREQ(qos_cs.name, "qos_cs");
  EXPECT_EQ(qos_cs.version, 10);
  EXPECT_EQ(qos_cs_library(), &qos_cs);
}

// Every entry lies inside its struct, union alternatives at 0, integers at a
// multiple of their width, a union as large as its largest alternative, and
// everything at version 10.
TEST(QosCsDescriptions, EntriesFitTheirHostStructs) {
  for (int32_t i = 0; i < qos_cs.struct_count; ++i) {
    const schema_struct& s = qos_cs.structs[i];
    SCOPED_TRACE(s.name);
    // Position doubles as an index into the struct list, which is how a copied list is matched to
    // its originals.
    EXPECT_EQ(s.position, i);
    EXPECT_EQ(s.base_version, 10);
    EXPECT_GT(s.entry_count, 0);
    int32_t largest = 0;
    for (int32_t k = 0; k < s.entry_count; ++k) {
      const schema_entry& e = s.entries[k];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.version, 10);
      EXPECT_GE(e.capacity, 1);
      // The end of the last element at full capacity, not just the start of the entry, must lie
      // within the struct.
      EXPECT_LE(e.host_offset + e.capacity * e.host_step, s.host_size);
      // The guard also keeps a zero unit size out of the modulo.
      if (e.unit_size > 1) {
        EXPECT_EQ(e.host_offset % e.unit_size, 0);
      }
      // Nested instances lie back to back, so stepping by the target's size reaches the next
      // element.
      if (e.target != nullptr) {
        EXPECT_EQ(e.host_step, e.target->host_size);
      }
      if (e.type == SCHEMA_TYPE_STRING) {
        EXPECT_EQ(e.prefix_width, 4);
        EXPECT_EQ(e.host_step, e.string_size);
        ASSERT_NE(e.string_size_constant, nullptr);
        EXPECT_EQ(e.string_size_constant->value, e.string_size);
      }
      if (e.capacity > 1) {
        ASSERT_NE(e.capacity_constant, nullptr);
        EXPECT_EQ(e.capacity_constant->value, e.capacity);
      }
      if (e.count_field >= 0) {
        // A count must come before its array, so that a walk in entry order has the count when it
        // reaches the elements. Being below k also keeps the index on the next lines in range.
        ASSERT_LT(e.count_field, k);
        EXPECT_EQ(e.count_offset, s.entries[e.count_field].host_offset);
        EXPECT_EQ(e.count_width, s.entries[e.count_field].unit_size);
      }
      if (s.kind == SCHEMA_KIND_UNION) {
        EXPECT_EQ(e.host_offset, 0);
        ASSERT_NE(e.case_constant, nullptr);
        EXPECT_EQ(e.case_low, e.case_constant->value);
        EXPECT_EQ(e.case_high, e.case_low);
        // Cases rise by one without gaps; the first alternative has no predecessor to compare
        // with.
        if (k > 0) {
          EXPECT_EQ(e.case_low, s.entries[k - 1].case_low + 1);
        }
      }
      largest = std::max(largest, e.host_offset + e.capacity * e.host_step);
    }
    if (s.kind == SCHEMA_KIND_UNION) {
      EXPECT_EQ(largest, s.host_size);
    }
  }
}

TEST(QosCsDescriptions, SelectorsSizeFieldsAndCounts) {
  const schema_struct* pkg = schema_find_struct(&qos_cs, "QOSCSPkg");
  const schema_struct* head = schema_find_struct(&qos_cs, "QOSCSPkgHead");
  ASSERT_NE(pkg, nullptr);
  ASSERT_NE(head, nullptr);
  const schema_entry& body = pkg->entries[1];
  EXPECT_STREQ(body.name, "Body");
  EXPECT_EQ(body.type, SCHEMA_TYPE_UNION);
  EXPECT_EQ(body.target, schema_find_struct(&qos_cs, "QOSCSPkgBody"));
  // The selector and the size link, named by entry (Head, then its Cmd and
  // its BodyLen), with the places the codec uses.
  EXPECT_EQ(body.selector_field, 0);
  // Member 3 follows three 16-bit fields (Magic, HeadLen, BodyLen), hence offset 3 * 2 = 6;
  // BodyLen is member 2, at offset 4.
  EXPECT_EQ(body.selector_member, 3);
  EXPECT_EQ(body.selector_offset, 6);
  EXPECT_EQ(body.selector_width, 2);
  EXPECT_EQ(body.size_link_field, 0);
  EXPECT_EQ(body.size_link_member, 2);
  EXPECT_EQ(body.size_link_width, 2);
  EXPECT_EQ(body.size_link_offset, 4);
  EXPECT_STREQ(head->entries[head->size_field].name, "HeadLen");
  EXPECT_EQ(head->size_field_width, 2);
  EXPECT_EQ(head->size_field_offset, 2);
  // Width 0 means no size field of its own, which must hold for every struct but the head.
  for (int32_t i = 0; i < qos_cs.struct_count; ++i) {
    if (&qos_cs.structs[i] != head) {
      EXPECT_EQ(qos_cs.structs[i].size_field_width, 0);
    }
  }
  const schema_struct* item = schema_find_struct(&qos_cs, "QOSCSQosRep");
  EXPECT_EQ(item->entries[3].selector_field, 2);  // AppendDescFlag
  // With -1 the selector is a field of the same struct rather than a member of a nested one; two
  // 4-byte integers before it put it at offset 8.
  EXPECT_EQ(item->entries[3].selector_member, -1);
  EXPECT_EQ(item->entries[3].selector_offset, 8);
  EXPECT_EQ(item->entries[3].selector_width, 4);
  EXPECT_EQ(item->entries[3].size_link_width, 0);
  const schema_struct* res = schema_find_struct(&qos_cs, "QOSGetRes");
  EXPECT_STREQ(res->entries[4].name, "QosList");
  EXPECT_EQ(res->entries[4].count_offset, 2);  // QosNum
  EXPECT_EQ(res->entries[4].count_width, 2);
  // Four 16-bit fields take 8 bytes and QosList 32 items of 12 bytes, so 8 + 384 = 392.
  EXPECT_EQ(res->entries[6].count_offset, 392);  // ConndIPPortNum
  EXPECT_EQ(res->entries[6].count_width, 4);
}

// Counts a struct without nested targets as 1 and adds one for each level above it, unions
// included. It ends only because the descriptions have no cycles.
int32_t depth_of(const schema_struct* s) {
  int32_t deepest = 0;
  for (int32_t k = 0; k < s->entry_count; ++k) {
    if (s->entries[k].target != nullptr) {
      deepest = std::max(deepest, depth_of(s->entries[k].target));
    }
  }
  return deepest + 1;
}

TEST(QosCsDescriptions, NestingIsSevenLevelsDeep) {
  EXPECT_EQ(depth_of(schema_find_struct(&qos_cs, "QOSCSPkg")), 7);
}

}  // namespace
