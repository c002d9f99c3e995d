// schema_decode: golden bytes, declared sizes, counts, string prefixes,
// unions, cut-offs, truncation, and every failure from real input.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec_helpers.h"
#include "golden.h"
#include "schema/qos_cs.h"
#include "wire_builder.h"

namespace {

// Feeds datagrams to schema_decode and checks the result code, the bytes read and the host struct.
// A packet takes two passes over the same bytes: the head alone with cut-off 0, then the whole
// packet with the head's ProtoVer as cut-off. Tests that judge each pass call decode_as twice in
// that order; the others leave it to decode_packet. Input comes from the golden cases or from
// wire_builder, and host memory starts zeroed or filled with a pattern, so that bytes left alone
// can be told from bytes stored.
TEST(SchemaDecode, GoldenVectorsInBothPasses) {
  for (const auto& c : golden_cases()) {
    const golden_vector g = c.vector();
    SCOPED_TRACE(g.name);
    auto pkg = zeroed_pkg();
    int32_t read = 0;
    ASSERT_EQ(decode_packet(*pkg, g.bytes(), &read), 0);
    EXPECT_EQ(read, static_cast<int32_t>(g.bytes().size()));
    auto expected = c.host();
    // Comparing the whole struct also covers padding, unused elements and bytes behind each NUL.
    // This works because both packets start out zeroed.
    EXPECT_EQ(memcmp(pkg.get(), expected.get(), sizeof *pkg), 0);
    EXPECT_EQ(pkg->Head.HeadLen, 16);
  }
}

TEST(SchemaDecode, EveryTruncationFailsAtTheFieldItCuts) {
  for (const auto& c : golden_cases()) {
    const golden_vector g = c.vector();
    const std::vector<uint8_t> all = g.bytes();
    // Starts at 1 because an empty wire buffer is an argument error, not a truncation.
    for (size_t length = 1; length < all.size(); ++length) {
      SCOPED_TRACE(std::string(g.name) + " length " + std::to_string(length));
      // A copy of exactly this length makes a read past the cut leave the allocation instead of
      // finding the rest of the datagram.
      const std::vector<uint8_t> cut(all.begin(), all.begin() + static_cast<long>(length));
      auto pkg = zeroed_pkg();
      int32_t read = -1;
      const int32_t first = decode_as(qos("QOSCSPkgHead"), pkg.get(), sizeof *pkg, cut, 0, &read);
      if (length < 16) {
        ASSERT_EQ(first, SCHEMA_ERR_NET_SPACE);
      } else {
        ASSERT_EQ(first, 0);
      }
      // The second pass runs even after the head failed, so it takes a fixed cut-off of 10 instead
      // of a ProtoVer that may not have been read.
      ASSERT_EQ(decode_as(qos("QOSCSPkg"), pkg.get(), sizeof *pkg, cut, 10, &read),
                SCHEMA_ERR_NET_SPACE);
      // The position stays at the start of the field that does not fit: for get_req cut to 21
      // bytes, QosResFlag at 20 to 22 is incomplete and read is 20.
      EXPECT_EQ(read, g.boundary_at_or_before(static_cast<int32_t>(length)));
    }
  }
}

// A Body from byte `body_at`, QOS_GET_REQ fields BusinessID 7, QosResFlag 2,
// SpdFlag 0.
struct declared_case {
  const char* what;
  uint32_t head_len;
  uint32_t body_len;
  size_t filler;  // bytes between the 16-byte head and the body
  size_t tail;    // bytes after the body
  // If this is not 0, the test goes on to the next case and the two expectations below are not
  // checked.
  int32_t first_pass;
  int32_t second_pass;
  int32_t read;  // bytes read when done
};

TEST(SchemaDecode, DeclaredSizesLargerAndSmallerThanRead) {
  // The final position follows the declared sizes, not the fields: BodyLen 4 gives 16 + 4 = 20
  // although the fields end at 24. With BodyLen 9 the fields fit, but the declared end of 25 lies
  // beyond the 24 bytes, so the pass fails with read still at 24.
  const declared_case cases[] = {
      {"exact", 16, 8, 0, 0, 0, 0, 24},
      {"head 20, body after 4 unknown bytes", 20, 8, 4, 0, 0, 0, 28},
      {"head 17 in a 16-byte datagram", 17, 0, 0, 0, SCHEMA_ERR_NET_SPACE, 0, 0},
      {"body longer than the bytes after the head", 16, 9, 0, 0, 0, SCHEMA_ERR_NET_SPACE, 24},
      {"body shorter than read", 16, 4, 0, 0, 0, 0, 20},
      {"body 0", 16, 0, 0, 0, 0, 0, 16},
      {"bytes after the body are ignored", 16, 8, 0, 5, 0, 0, 24},
      {"body declared to cover the tail", 16, 13, 0, 5, 0, 0, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire_builder w;
    w.head(QOS_GET_REQ, c.body_len, c.head_len);
    if (c.head_len == 17) {
      // the datagram is the head alone
    } else {
      // The filler stands between the known head fields and the body: HeadLen 20 sends the decoder
      // to byte 20, past the 4 bytes it has no fields for.
      w.raw(std::string(c.filler, '\x55')).i32(7).u16(2).u16(0).raw(std::string(c.tail, 'T'));
    }
    auto pkg = zeroed_pkg();
    int32_t read = 0;
    int32_t r = decode_as(qos("QOSCSPkgHead"), pkg.get(), sizeof *pkg, w.bytes(), 0, &read);
    ASSERT_EQ(r, c.first_pass);
    if (r != 0) continue;
    // The cut-off comes from the packet that the first pass has just filled, so the order of the
    // two calls matters.
    r = decode_as(qos("QOSCSPkg"), pkg.get(), sizeof *pkg, w.bytes(), pkg->Head.ProtoVer, &read);
    ASSERT_EQ(r, c.second_pass);
    EXPECT_EQ(read, c.read);
    // The body's fields are stored even when the declared end lies beyond.
    EXPECT_EQ(pkg->Body.QOSGetReq.BusinessID, 7);
    EXPECT_EQ(pkg->Body.QOSGetReq.QosResFlag, 2);
  }
}

TEST(SchemaDecode, HeadShorterThanItsFieldsMovesTheBodyBack) {
  // HeadLen 10: the body starts at byte 10, inside ProtoVer and Seq.
  wire_builder w;
  // The value 0x0000000A serves twice: as ProtoVer it is cut-off 10, and its low half opens the
  // BusinessID 0x000A1122.
  w.u16(30066).u16(10).u16(8).u16(QOS_GET_REQ).u32(0x0000000A).u32(0x11223344);
  w.u16(0x0000).u16(0x7788);  // body = 00 0A 11 22 | 33 44 | 00 00, then 2 more bytes
  auto pkg = zeroed_pkg();
  ASSERT_EQ(decode_packet(*pkg, w.bytes()), 0);
  EXPECT_EQ(pkg->Head.HeadLen, 10);
  EXPECT_EQ(pkg->Body.QOSGetReq.BusinessID, 0x000A1122);
  EXPECT_EQ(pkg->Body.QOSGetReq.QosResFlag, 0x3344);
  EXPECT_EQ(pkg->Body.QOSGetReq.SpdFlag, 0);
}

struct count_case {
  const char* what;
  uint32_t value;
  int32_t rc;
};

// QOS_GET_RES with QosNum, ConndIPPortNum and GameSvrNum as given; elements
// up to the capacity are present.
// Elements present for a count: none when it reads as negative.
uint32_t present(uint32_t count, uint32_t capacity) {
  // The cap keeps the builder from looping two billion times for a count such as 0x7FFFFFFF; 33
  // with capacity 32 gives 32 elements.
  return static_cast<int32_t>(count) < 0 ? 0 : std::min(count, capacity);
}

std::vector<uint8_t> get_res_with(uint32_t qos_num, uint32_t connd_num, uint32_t game_num) {
  wire_builder w;
  w.head(QOS_GET_RES, 0);
  w.u16(1).u16(qos_num).u16(2).u16(30);
  for (uint32_t i = 0; i < present(qos_num, 32); ++i) w.i32(1).i32(2).i32(3);
  w.u32(connd_num);
  for (uint32_t i = 0; i < present(connd_num, 32); ++i) w.str("127.0.0.2").u32(8000 + i);
  w.str("255.255.255.0").u32(game_num);
  for (uint32_t i = 0; i < present(game_num, 64); ++i) w.str("127.0.0." + std::to_string(i));
  // BodyLen, the 2-byte field at byte 4, is known only once all elements are appended, so it is
  // written as 0 and patched here. The 16 bytes of the head do not count.
  w.patch16(4, static_cast<uint32_t>(w.size() - 16));
  return w.bytes();
}

TEST(SchemaDecode, CountsAtAndPastTheirCapacity) {
  struct get_res_case {
    uint32_t qos_num, connd_num, game_num;
    int32_t rc;
  };
  // Each failing row puts just one count out of range, which ties the error to that array.
  const get_res_case cases[] = {
      {32, 32, 64, 0},
      {33, 0, 0, SCHEMA_ERR_COUNT},
      {0, 33, 0, SCHEMA_ERR_COUNT},
      {0, 0, 65, SCHEMA_ERR_COUNT},
      {0xFFFF, 0, 0, SCHEMA_ERR_COUNT},      // 2-byte count, unsigned
      {0, 0x7FFFFFF0, 0, SCHEMA_ERR_COUNT},  // near 2^31
      {0, 0x7FFFFFFF, 0, SCHEMA_ERR_COUNT},
      {0, 0, 0x7FFFFFFF, SCHEMA_ERR_COUNT},
      {0, 0xFFFFFFFF, 0, 0},  // -1: no elements
      {0, 0, 0xFFFFFFFF, 0},
      {0, 0, 0x80000000, 0},  // INT32_MIN: no elements
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.qos_num) + "/" + std::to_string(c.connd_num) + "/" +
                 std::to_string(c.game_num));
    auto pkg = zeroed_pkg();
    ASSERT_EQ(decode_packet(*pkg, get_res_with(c.qos_num, c.connd_num, c.game_num)), c.rc);
    // Only the full row gets here. The last element of each array is checked, as it would show a
    // wrong step or an early stop: port 8000 + 31 = 8031.
    if (c.rc == 0 && c.qos_num == 32) {
      EXPECT_EQ(pkg->Body.QOSGetRes.QosList[31].DurationTime, 3);
      EXPECT_EQ(pkg->Body.QOSGetRes.ConndIPPortList[31].ConndPort, 8031u);
      EXPECT_STREQ(pkg->Body.QOSGetRes.GameSvrList.GameSvrIPList[63], "127.0.0.63");
    }
  }
}

TEST(SchemaDecode, OtherCountsOnePastCapacity) {
  struct other_case {
    const char* what;
    int32_t count;
    int32_t rc;
  };
  // QOS_REP with one Lumora item whose IntNum, StrNum or Resvlen varies.
  const other_case cases[] = {
      {"IntNum 30", 30, 0},    {"IntNum 31", 31, SCHEMA_ERR_COUNT},
      {"StrNum 10", 10, 0},    {"StrNum 11", 11, SCHEMA_ERR_COUNT},
      {"Resvlen 512", 512, 0}, {"Resvlen 513", 513, SCHEMA_ERR_COUNT},
      {"Bloblen 512", 512, 0}, {"Bloblen 513", 513, SCHEMA_ERR_COUNT},
      {"QosNum 8", 8, 0},      {"QosNum 9", 9, SCHEMA_ERR_COUNT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The label's first word decides which count varies, so renaming a label changes the datagram
    // that is built.
    const std::string which = std::string(c.what).substr(0, std::string(c.what).find(' '));
    // Elements actually sent, capped at the capacity: for "IntNum 31" the count says 31 but 30
    // integers follow.
    const int32_t n = std::min(c.count, which == "QosNum"   ? 8
                                        : which == "IntNum" ? 30
                                        : which == "StrNum" ? 10
                                                            : 512);
    wire_builder w;
    w.head(QOS_REP, 0).i32(1).str("c").str("s");
    const int32_t items = which == "QosNum" ? c.count : 1;
    w.i32(items);
    for (int32_t item = 0; item < std::min(items, 8); ++item) {
      w.i32(1).i32(2).i32(QOS_APPEND_DESC_LUMORA).i32(10).i32(20);
      w.i32(0).i32(0).i32(0).i32(0).str("127.0.0.1");
      w.i32(which == "IntNum" ? c.count : 0);
      for (int32_t i = 0; which == "IntNum" && i < n; ++i) w.i32(i);
      w.i32(which == "StrNum" ? c.count : 0);
      // 127 characters and the NUL make 128 bytes, the value of QOS_CS_ADINFO_STR_LEN.
      for (int32_t i = 0; which == "StrNum" && i < n; ++i) w.str(std::string(127, 'q'));
      w.i32(which == "Resvlen" ? c.count : 0);
      // Here the count itself gives the number of chars, so the bytes follow without the length
      // prefix that strings carry.
      if (which == "Resvlen") w.raw(std::string(static_cast<size_t>(n), 'r'));
      w.i32(which == "Bloblen" ? c.count : 0);
      if (which == "Bloblen") w.raw(std::string(static_cast<size_t>(n), 'b'));
    }
    w.patch16(4, static_cast<uint32_t>(w.size() - 16));
    auto pkg = zeroed_pkg();
    EXPECT_EQ(decode_packet(*pkg, w.bytes()), c.rc);
  }
}

struct prefix_case {
  const char* what;
  std::vector<uint8_t> string_bytes;  // prefix and bytes of CltID
  int32_t rc;
};

// The prefix is written as given, whatever the length of the bytes, so that the two can disagree.
std::vector<uint8_t> prefixed(uint32_t prefix, const std::string& bytes) {
  wire_builder w;
  w.u32(prefix).raw(bytes);
  return w.bytes();
}

TEST(SchemaDecode, StringPrefixes) {
  // Built from a length because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // A prefix counts the NUL, so an empty string has prefix 1 and a 32-byte buffer takes 31
  // characters. Lengths beyond the bytes left give SCHEMA_ERR_NET_SPACE even when they exceed the
  // buffer too; 33 with all its bytes present gives SCHEMA_ERR_STRING. Prefix 0 counts as a space
  // error.
  const prefix_case cases[] = {
      {"prefix 0", prefixed(0, ""), SCHEMA_ERR_NET_SPACE},
      {"prefix 1, empty string", prefixed(1, nul), 0},
      {"prefix 32 fills the buffer", prefixed(32, std::string(31, 'a') + nul), 0},
      {"prefix 33 for a 32-byte buffer", prefixed(33, std::string(32, 'a') + nul),
       SCHEMA_ERR_STRING},
      {"last byte not NUL", prefixed(4, "abcd"), SCHEMA_ERR_STRING},
      {"NUL inside is kept", prefixed(4, std::string("a\0c", 3) + nul), 0},
      {"prefix 0x7FFFFFF0", prefixed(0x7FFFFFF0, std::string(64, 'a')), SCHEMA_ERR_NET_SPACE},
      {"prefix 0x7FFFFFFF", prefixed(0x7FFFFFFF, std::string(64, 'a')), SCHEMA_ERR_NET_SPACE},
      {"prefix 0xFFFFFFFF", prefixed(0xFFFFFFFF, std::string(64, 'a')), SCHEMA_ERR_NET_SPACE},
      {"prefix 0x80000000", prefixed(0x80000000, std::string(64, 'a')), SCHEMA_ERR_NET_SPACE},
      {"bytes end before the prefix's length", prefixed(10, "abc"), SCHEMA_ERR_NET_SPACE},
      {"prefix is the last thing", prefixed(1, ""), SCHEMA_ERR_NET_SPACE},
      {"half a prefix", {0x00, 0x00}, SCHEMA_ERR_NET_SPACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire_builder w;
    w.head(QOS_REP, 0).i32(77).raw(c.string_bytes);
    const bool ok = c.rc == 0;
    // Failing datagrams end with the string. Otherwise the fields behind it could supply the bytes
    // that "abc" with prefix 10 has to lack.
    if (ok) w.str("srv").i32(0);
    w.patch16(4, static_cast<uint32_t>(w.size() - 16));
    auto pkg = zeroed_pkg();
    memset(pkg->Body.QOSRep.CltID, '#', sizeof pkg->Body.QOSRep.CltID);
    int32_t read = 0;
    ASSERT_EQ(decode_packet(*pkg, w.bytes(), &read), c.rc);
    EXPECT_EQ(pkg->Body.QOSRep.BusinessID, 77);  // decoded before the string
    if (ok) {
      const size_t length = c.string_bytes.size() - 4;
      EXPECT_EQ(memcmp(pkg->Body.QOSRep.CltID, c.string_bytes.data() + 4, length), 0);
      // Host bytes after the copied NUL keep their contents.
      for (size_t i = length; i < sizeof pkg->Body.QOSRep.CltID; ++i) {
        EXPECT_EQ(pkg->Body.QOSRep.CltID[i], '#');
      }
      EXPECT_STREQ(pkg->Body.QOSRep.ServerID, "srv");
    } else {
      // The 16 bytes of the head and the 4 of BusinessID: a failed string does not even count its
      // prefix as read.
      EXPECT_EQ(read, 20);  // stopped at the string
      EXPECT_EQ(pkg->Body.QOSRep.CltID[0], '#');
    }
  }
}

TEST(SchemaDecode, CutOffsOfTheSecondPass) {
  // Cut-off 0 decodes everything, like 10 and above. Other values below the base version 10,
  // negative ones included, are refused.
  const int32_t full[] = {0, 10, 11, INT32_MAX};
  const int32_t below[] = {9, 1, -1, INT32_MIN};
  for (int32_t proto_ver : full) {
    wire_builder w;
    w.head(QOS_GET_REQ, 8, 16, proto_ver).i32(5).u16(6).u16(0);
    auto pkg = zeroed_pkg();
    EXPECT_EQ(decode_packet(*pkg, w.bytes()), 0) << proto_ver;
    EXPECT_EQ(pkg->Body.QOSGetReq.QosResFlag, 6) << proto_ver;
  }
  for (int32_t proto_ver : below) {
    wire_builder w;
    w.head(QOS_GET_REQ, 8, 16, proto_ver).i32(5).u16(6).u16(0);
    auto pkg = zeroed_pkg();
    EXPECT_EQ(decode_packet(*pkg, w.bytes()), SCHEMA_ERR_VERSION) << proto_ver;
    EXPECT_EQ(pkg->Body.QOSGetReq.BusinessID, 0) << proto_ver;  // nothing read
  }
}

TEST(SchemaDecode, SelectorOutsideItsCasesReadsNothing) {
  // The cases of Body are 1 to 5, so 0 and 6 lie just outside them and 0xFFFF is the largest
  // 2-byte selector.
  const uint32_t commands[] = {0, 6, 7, 0xFFFF};
  for (uint32_t cmd : commands) {
    wire_builder w;
    w.head(cmd, 8).i32(5).u16(6).u16(0);
    auto pkg = zeroed_pkg();
    memset(&pkg->Body, 0x3C, sizeof pkg->Body);
    int32_t read = 0;
    ASSERT_EQ(decode_packet(*pkg, w.bytes(), &read), 0) << cmd;
    // BodyLen says 8 and the bytes are there, yet without a matching case the position stays at
    // the end of the head.
    EXPECT_EQ(read, 16) << cmd;
    EXPECT_EQ(pkg->Head.Cmd, cmd);
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&pkg->Body);
    EXPECT_EQ(body[0], 0x3C);
    EXPECT_EQ(body[sizeof pkg->Body - 1], 0x3C);
  }
  const int32_t flags[] = {3, -1, INT32_MIN};
  for (int32_t flag : flags) {
    wire_builder w;
    // QosNum 1, QosID 2, QosVal 3 and the flag; the item ends there, since a flag outside 0 to 2
    // selects no alternative that would need bytes.
    w.head(QOS_REP, 0).i32(1).str("c").str("s").i32(1).i32(2).i32(3).i32(flag);
    w.patch16(4, static_cast<uint32_t>(w.size() - 16));
    auto pkg = zeroed_pkg();
    memset(&pkg->Body.QOSRep.QosList[0].AppendDesc, 0x3C, sizeof(QOSAppendDesc));
    ASSERT_EQ(decode_packet(*pkg, w.bytes()), 0) << flag;
    EXPECT_EQ(pkg->Body.QOSRep.QosList[0].AppendDescFlag, flag);
    EXPECT_EQ(pkg->Body.QOSRep.QosList[0].AppendDesc.No.Res, 0x3C3C3C3C);
  }
}

TEST(SchemaDecode, FewerItemsLeaveTheRestAsTheyWere) {
  auto pkg = zeroed_pkg();
  // Five items are set beforehand and the datagram brings two. The decoder does not clear the
  // others, so a reused packet holds old items past its count.
  for (int i = 0; i < 5; ++i) pkg->Body.QOSGetRes.QosList[i] = {100 + i, 200 + i, 300 + i};
  ASSERT_EQ(decode_packet(*pkg, get_res_with(2, 0, 0)), 0);
  EXPECT_EQ(pkg->Body.QOSGetRes.QosList[0].QosID, 1);
  EXPECT_EQ(pkg->Body.QOSGetRes.QosList[1].QosID, 1);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(pkg->Body.QOSGetRes.QosList[i].QosID, 100 + i);
  }
}

TEST(SchemaDecode, ArgumentsAreChecked) {
  auto pkg = zeroed_pkg();
  const std::vector<uint8_t> bytes = golden_get_req().bytes();
  schema_buffer host = {pkg.get(), sizeof *pkg};
  schema_buffer wire = {const_cast<uint8_t*>(bytes.data()), 24};
  // The size is plausible, so the null pointer alone has to cause the error.
  schema_buffer null_data = {nullptr, 24};
  schema_buffer empty = {pkg.get(), 0};
  schema_buffer negative = {pkg.get(), -1};
  const schema_struct* d = qos("QOSCSPkg");
  EXPECT_EQ(schema_decode(nullptr, &host, &wire, 0), SCHEMA_ERR_ARGUMENT);
  // QOSAppendDesc is a union, which on its own has no selector to choose an alternative.
  EXPECT_EQ(schema_decode(qos("QOSAppendDesc"), &host, &wire, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, nullptr, &wire, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, &host, nullptr, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, &null_data, &wire, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, &host, &null_data, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, &empty, &wire, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, &host, &empty, 0), SCHEMA_ERR_ARGUMENT);
  EXPECT_EQ(schema_decode(d, &negative, &wire, 0), SCHEMA_ERR_ARGUMENT);
  // None of the refused calls stored the golden Magic.
  EXPECT_EQ(pkg->Head.Magic, 0);
}

// The host buffer is never written past its end, whatever the wire says.
TEST(SchemaDecode, HostBufferEndingEarly) {
  struct host_case {
    const char* what;
    const char* description;
    int32_t host_size;
    int32_t read;
  };
  const std::vector<uint8_t> res = golden_get_res().bytes();
  // A nested struct must fit as a whole before its first field is read: 15 bytes cannot hold the
  // 16-byte head, so read is 0. Decoded directly, the head is checked field by field and three
  // 2-byte fields fit into 7 bytes, giving 6.
  const host_case cases[] = {
      {"before the head", "QOSCSPkg", 15, 0},
      {"before the body", "QOSCSPkg", 16 + 3631, 16},
      {"inside the head", "QOSCSPkgHead", 7, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> exact(static_cast<size_t>(c.host_size), 0xEE);
    int32_t read = 0;
    EXPECT_EQ(decode_as(qos(c.description), exact.data(), c.host_size, res, 0, &read),
              SCHEMA_ERR_HOST_SPACE);
    EXPECT_EQ(read, c.read);
  }
  // A string buffer that does not fit: QOSConndIPPortList in 20 bytes.
  wire_builder w;
  w.str("127.0.0.2").u32(1);
  std::vector<uint8_t> small(20, 0xEE);
  // The text needs 10 bytes and would fit into 20, but room for the string's full host buffer is
  // required before anything is stored.
  EXPECT_EQ(decode_as(qos("QOSConndIPPortList"), small.data(), 20, w.bytes()),
            SCHEMA_ERR_HOST_SPACE);
  EXPECT_EQ(small[0], 0xEE);
  // The second of two list items: QOSGetRes in 26 bytes.
  wire_builder two;
  two.u16(1).u16(2).u16(3).u16(4).i32(1).i32(2).i32(3).i32(4).i32(5).i32(6).u32(0);
  two.str("m").i32(0);
  // The first item takes host bytes 8 to 20 and the second would take 20 to 32, so 26 bytes cut it
  // in the middle.
  std::vector<uint8_t> part(26, 0xEE);
  int32_t read = 0;
  EXPECT_EQ(decode_as(qos("QOSGetRes"), part.data(), 26, two.bytes(), 0, &read),
            SCHEMA_ERR_HOST_SPACE);
  EXPECT_EQ(read, 20);
  int32_t first_id = 0;
  memcpy(&first_id, part.data() + 8, 4);
  EXPECT_EQ(first_id, 1);
  // The second item's first integer would fit at 20 to 24, yet it is not written, because the item
  // is refused as a whole.
  EXPECT_EQ(part[20], 0xEE);
}

}  // namespace
