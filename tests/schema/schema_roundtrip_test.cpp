// Every struct of qos_cs through encode and decode, filled at random from its
// own description; and the depth limit on a synthetic chain of structs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec_helpers.h"
#include "golden.h"
#include "random_fill.h"
#include "schema/qos_cs.h"
#include "wire_builder.h"

namespace {

TEST(SchemaRoundTrip, EveryStructFilledAtRandom) {
  for (int32_t s = 0; s < qos_cs.struct_count; ++s) {
    const schema_struct* d = &qos_cs.structs[s];
    if (d->kind == SCHEMA_KIND_UNION) continue;  // reached through their structs
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(std::string(d->name) + " seed " + std::to_string(seed));
      lcg r{seed * 2654435761u};
      std::vector<unsigned char> original(static_cast<size_t>(d->host_size), 0);
      fill(d, original.data(), r);
      const encoded first = encode_as(d, original.data(), d->host_size);
      ASSERT_EQ(first.rc, 0);
      std::vector<unsigned char> decoded(original.size(), 0);
      int32_t read = 0;
      ASSERT_EQ(decode_as(d, decoded.data(), d->host_size, first.bytes, 0, &read), 0);
      EXPECT_EQ(read, first.size);
      // The encoder writes the real sizes into HeadLen and BodyLen.
      if (strcmp(d->name, "QOSCSPkg") == 0 || strcmp(d->name, "QOSCSPkgHead") == 0) {
        QOSCSPkgHead head;
        memcpy(&head, original.data(), sizeof head);
        head.HeadLen = 16;
        if (strcmp(d->name, "QOSCSPkg") == 0) head.BodyLen = static_cast<uint16_t>(first.size - 16);
        memcpy(original.data(), &head, sizeof head);
      }
      ASSERT_EQ(memcmp(original.data(), decoded.data(), original.size()), 0);
      const encoded second = encode_as(d, decoded.data(), d->host_size);
      ASSERT_EQ(second.rc, 0);
      EXPECT_EQ(second.bytes, first.bytes);
    }
  }
}

TEST(SchemaRoundTrip, PacketsThroughTheEnginesTwoPasses) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    lcg r{seed};
    auto original = zeroed_pkg();
    fill(qos("QOSCSPkg"), reinterpret_cast<unsigned char*>(original.get()), r);
    original->Head.ProtoVer = 10 + r.below(3);
    const encoded e = encode_pkg(*original);
    ASSERT_EQ(e.rc, 0);
    auto decoded = zeroed_pkg();
    ASSERT_EQ(decode_packet(*decoded, e.bytes), 0);
    original->Head.HeadLen = 16;
    original->Head.BodyLen = static_cast<uint16_t>(e.size - 16);
    ASSERT_EQ(memcmp(original.get(), decoded.get(), sizeof *decoded), 0);
  }
}

// Strings of every length a buffer holds, in both directions: exactly the
// length's bytes are copied (short texts are copied by overlapping words),
// the rest of the host buffer keeps its old bytes, and the encoding is the
// wire the string came from.
TEST(SchemaRoundTrip, StringsOfEveryLengthCopyExactlyTheirBytes) {
  const schema_struct* comm = schema_find_struct(&qos_cs, "QOSAppendDescComm");
  ASSERT_NE(comm, nullptr);
  for (int32_t length = 1; length <= QOS_CS_ADINFO_STR_LEN; ++length) {
    std::string text;
    for (int32_t i = 0; i + 1 < length; ++i) text.push_back(static_cast<char>('A' + i % 26));
    const wire_builder w = wire_builder().i32(0).i32(2).str(text).str("x");
    std::vector<uint8_t> wire = w.bytes();
    QOSAppendDescComm host;
    memset(&host, 0xEE, sizeof host);
    schema_buffer h = {&host, static_cast<int32_t>(sizeof host)};
    schema_buffer in = {wire.data(), static_cast<int32_t>(wire.size())};
    ASSERT_EQ(schema_decode(comm, &h, &in, 0), 0) << length;
    EXPECT_EQ(std::string(host.StrList[0]), text) << length;
    for (int32_t i = length; i < QOS_CS_ADINFO_STR_LEN; ++i) {
      ASSERT_EQ(static_cast<uint8_t>(host.StrList[0][i]), 0xEE) << length << " at " << i;
    }
    EXPECT_STREQ(host.StrList[1], "x");
    EXPECT_EQ(static_cast<uint8_t>(host.StrList[1][2]), 0xEE);

    std::vector<uint8_t> out(wire.size() + 8, 0x55);
    schema_buffer o = {out.data(), static_cast<int32_t>(out.size())};
    ASSERT_EQ(schema_encode(comm, &o, &h, 0), 0) << length;
    ASSERT_EQ(o.size, static_cast<int32_t>(wire.size())) << length;
    EXPECT_EQ(memcmp(out.data(), wire.data(), wire.size()), 0) << length;
    EXPECT_EQ(out[wire.size()], 0x55);
  }
}

// A chain of structs, each holding the next; the last holds one int.
class SchemaDepth : public ::testing::Test {
 protected:
  static constexpr int32_t kLevels = 33;
  void SetUp() override {
    for (int32_t i = 0; i < kLevels; ++i) {
      schema_entry& e = entries_[i];
      memset(&e, 0, sizeof e);
      e.name = "inner";
      e.version = 10;
      e.capacity = 1;
      e.count_field = -1;
      if (i + 1 < kLevels) {
        e.type = SCHEMA_TYPE_STRUCT;
        e.target = &chain_[i + 1];
        e.host_step = 4;
      } else {
        e.type = SCHEMA_TYPE_INT;
        e.unit_size = 4;
        e.host_step = 4;
      }
      chain_[i] = {"Level", SCHEMA_KIND_STRUCT, 10, 4, &entries_[i], 1, 0, 0, i, nullptr};
    }
  }
  schema_entry entries_[kLevels];
  schema_struct chain_[kLevels];
};

TEST_F(SchemaDepth, ThirtyTwoFramesAndNoMore) {
  const int32_t value = 0x01020304;
  // From level 1: 32 frames, the most a walk may hold.
  const encoded ok = encode_as(&chain_[1], &value, 4);
  ASSERT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  int32_t back = 0;
  EXPECT_EQ(decode_as(&chain_[1], &back, 4, ok.bytes), 0);
  EXPECT_EQ(back, value);
  // From level 0: a 33rd frame would be needed.
  EXPECT_EQ(encode_as(&chain_[0], &value, 4).rc, SCHEMA_ERR_DEPTH);
  EXPECT_EQ(decode_as(&chain_[0], &back, 4, ok.bytes), SCHEMA_ERR_DEPTH);
}

// Structs and unions in turn: each struct (odd levels) holds a selector and a
// union whose one alternative is the next struct; level 33 holds one int;
// level 0 is a struct holding level 3. Every level is one frame of the walk,
// however the walk enters a union and its alternative.
class SchemaUnionDepth : public ::testing::Test {
 protected:
  static constexpr int32_t kLevels = 34;
  static void entry(schema_entry& e, schema_type type, int32_t at, const schema_struct* target,
                    int32_t step) {
    e.name = "inner";
    e.type = type;
    e.version = 10;
    e.host_offset = at;
    e.unit_size = target == nullptr ? 4 : 0;
    e.host_step = step;
    e.capacity = 1;
    e.count_field = -1;
    e.target = target;
  }
  void SetUp() override {
    int32_t size[kLevels] = {};
    size[33] = 4;
    for (int32_t i = 32; i >= 1; --i) size[i] = size[i + 1] + (i % 2 == 1 ? 4 : 0);
    size[0] = size[3];
    memset(entries_, 0, sizeof entries_);
    for (int32_t i = 0; i < kLevels; ++i) {
      schema_entry* e = entries_[i];
      int32_t count = 1;
      schema_kind kind = SCHEMA_KIND_STRUCT;
      if (i == 0) {
        entry(e[0], SCHEMA_TYPE_STRUCT, 0, &chain_[3], size[3]);
      } else if (i == 33) {
        entry(e[0], SCHEMA_TYPE_INT, 0, nullptr, 4);
      } else if (i % 2 == 1) {
        entry(e[0], SCHEMA_TYPE_INT, 0, nullptr, 4);
        entry(e[1], SCHEMA_TYPE_UNION, 4, &chain_[i + 1], size[i + 1]);
        e[1].selector_offset = 0;
        e[1].selector_width = 4;
        count = 2;
      } else {
        kind = SCHEMA_KIND_UNION;
        entry(e[0], SCHEMA_TYPE_STRUCT, 0, &chain_[i + 1], size[i + 1]);
        e[0].case_low = 1;
        e[0].case_high = 1;
      }
      chain_[i] = {"Level", kind, 10, size[i], e, count, 0, 0, i, nullptr};
    }
  }
  schema_entry entries_[kLevels][2];
  schema_struct chain_[kLevels];
};

TEST_F(SchemaUnionDepth, ThirtyTwoLevelsAndNoMore) {
  // From level 0: 32 levels (0, then 3 to 33): 15 selectors and the int.
  std::vector<int32_t> host(16, 1);
  host[15] = 0x01020304;
  const encoded ok = encode_as(&chain_[0], host.data(), 64);
  ASSERT_EQ(ok.rc, 0);
  ASSERT_EQ(ok.bytes.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(ok.bytes.end() - 8, ok.bytes.end()),
            (std::vector<uint8_t>{0, 0, 0, 1, 1, 2, 3, 4}));
  std::vector<int32_t> back(16, 0);
  EXPECT_EQ(decode_as(&chain_[0], back.data(), 64, ok.bytes), 0);
  EXPECT_EQ(back, host);

  // From level 1: 33 levels. The walk stops at the int with the 16
  // selectors before it written, or read and stored.
  std::vector<int32_t> deep(17, 1);
  deep[16] = 7;
  const encoded too_deep = encode_as(&chain_[1], deep.data(), 68);
  EXPECT_EQ(too_deep.rc, SCHEMA_ERR_DEPTH);
  EXPECT_EQ(too_deep.size, 64);
  std::vector<uint8_t> wire(68, 0);
  for (size_t i = 3; i < 64; i += 4) wire[i] = 1;
  wire[67] = 7;
  std::vector<int32_t> stored(17, 0);
  int32_t read = -1;
  EXPECT_EQ(decode_as(&chain_[1], stored.data(), 68, wire, 0, &read), SCHEMA_ERR_DEPTH);
  EXPECT_EQ(read, 64);
  EXPECT_EQ(std::vector<int32_t>(stored.begin(), stored.begin() + 16), std::vector<int32_t>(16, 1));
  EXPECT_EQ(stored[16], 0);
}

}  // namespace
