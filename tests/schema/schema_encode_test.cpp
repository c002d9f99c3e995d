// schema_encode: golden bytes, sizes, counts, strings, unions, cut-offs, and
// every failure with the bytes it reports.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec_helpers.h"
#include "golden.h"
#include "schema/qos_cs.h"

namespace {

// These tests build a host struct from a fixture or by hand, run it through the encoder and check
// the return code together with the reported size. On success the bytes must match a golden vector
// or a layout worked out in the test. On failure the size must be the count of wire bytes finished
// before the field that failed, so a change that only alters how far the encoder gets still shows
// up. Most tests go through encode_pkg or encode_as, while the argument test calls schema_encode
// directly to see what happens to the caller's buffer size.
TEST(SchemaEncode, GoldenVectorsWhateverTheSizeFieldsHold) {
  for (const auto& c : golden_cases()) {
    const golden_vector g = c.vector();
    SCOPED_TRACE(g.name);
    auto host = c.host();
    host->Head.HeadLen = 0xBEEF;  // overwritten by the encoder
    host->Head.BodyLen = 0x1234;
    // The snapshot is taken after the junk sizes are set, so the final comparison also proves that
    // the computed sizes go to the wire and not back into the host struct.
    std::vector<uint8_t> before(sizeof *host);
    memcpy(before.data(), host.get(), sizeof *host);
    const encoded e = encode_pkg(*host, 20152);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.bytes, g.bytes());
    EXPECT_EQ(memcmp(before.data(), host.get(), sizeof *host), 0) << "host struct changed";
  }
}

TEST(SchemaEncode, SpeedDataCountAboveItsCapacity) {
  auto host = host_get_req();
  // SpdFlag is the element count of the speed data. The expected 24 bytes are the 16-byte head
  // plus the 8 bytes of the request's three fixed fields.
  host->Body.QOSGetReq.SpdFlag = 2;
  const encoded e = encode_pkg(*host);
  EXPECT_EQ(e.rc, SCHEMA_ERR_COUNT);
  EXPECT_EQ(e.size, 24);  // up to SpdFlag, the field before the failing array
}

struct string_case {
  const char* what;
  std::string text;  // written into ConndIP; 32 bytes without NUL when "no NUL"
  bool terminated;
  int32_t rc;
  std::vector<uint8_t> expected;  // the encoded ConndIP
};

TEST(SchemaEncode, StringsInTheirBuffers) {
  // The big-endian length prefix counts the terminator: 0x20 is 31 characters plus the NUL, which
  // exactly fills the 32-byte buffer.
  std::vector<uint8_t> full = {0x00, 0x00, 0x00, 0x20};
  for (int i = 0; i < 31; ++i) full.push_back(static_cast<uint8_t>('a' + i % 26));
  full.push_back(0);
  const string_case cases[] = {
      {"empty", "", true, 0, {0x00, 0x00, 0x00, 0x01, 0x00}},
      {"one character", "x", true, 0, {0x00, 0x00, 0x00, 0x02, 'x', 0x00}},
      {"31 characters", std::string(full.begin() + 4, full.end() - 1), true, 0, full},
      {"no NUL in 32 bytes", std::string(32, 'z'), false, SCHEMA_ERR_STRING, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QOSConndIPPortList item;
    memset(&item, 0x7E, sizeof item);  // junk after the NUL is not sent
    memcpy(item.ConndIP, c.text.data(), c.text.size());
    // The unterminated text already fills ConndIP, so writing a NUL at index 32 would land outside
    // the array.
    if (c.terminated) item.ConndIP[c.text.size()] = '\0';
    item.ConndPort = 0x01020304;
    const encoded e = encode_as(qos("QOSConndIPPortList"), &item, sizeof item);
    ASSERT_EQ(e.rc, c.rc);
    if (c.rc != 0) {
      // The string is the first field, and its length prefix is not reported as written either
      // when no terminator is found.
      EXPECT_EQ(e.size, 0);
      continue;
    }
    std::vector<uint8_t> expected = c.expected;
    expected.insert(expected.end(), {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(e.bytes, expected);
  }
}

TEST(SchemaEncode, ReportItemCounts) {
  // Zero and negative counts encode as an empty list, with QosNum itself still sent. The huge
  // values would overflow 32 bits if multiplied by an item size before being compared with the
  // capacity of 8.
  const int32_t counts[] = {0, -1, INT32_MIN, 9, 0x7FFFFFF0, INT32_MAX};
  for (int32_t count : counts) {
    SCOPED_TRACE(count);
    auto host = host_rep_comm();
    host->Body.QOSRep.QosNum = count;
    const encoded e = encode_pkg(*host);
    // BusinessID 4, CltID 13, ServerID 9, QosNum 4
    if (count > 8) {
      EXPECT_EQ(e.rc, SCHEMA_ERR_COUNT);
      // The count is written before the array is rejected, so the failing size equals that of an
      // empty list: 16 for the head and 4 + 13 + 9 + 4 = 30 for the body.
      EXPECT_EQ(e.size, 16 + 30);
    } else {
      ASSERT_EQ(e.rc, 0);
      ASSERT_EQ(e.size, 16 + 30);
      EXPECT_EQ(e.bytes[5], 30);  // BodyLen
    }
  }
}

TEST(SchemaEncode, CommandWithoutBodyEncodesTheHeadOnly) {
  // The body union has cases 1 to 5, so these values select nothing, which is not an error.
  const uint32_t commands[] = {0, 6, 7, 0xFFFF};
  for (uint32_t cmd : commands) {
    SCOPED_TRACE(cmd);
    auto host = host_get_req();
    host->Head.Cmd = static_cast<uint16_t>(cmd);
    host->Head.HeadLen = 99;
    host->Head.BodyLen = 0x0BCD;  // kept: no body measured it
    const encoded e = encode_pkg(*host);
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(e.size, 16);
    // HeadLen is still measured without a body: the 99 set above is replaced by 16, sent as 00 10.
    EXPECT_EQ(e.bytes[2], 0x00);
    EXPECT_EQ(e.bytes[3], 0x10);
    EXPECT_EQ(e.bytes[4], 0x0B);
    EXPECT_EQ(e.bytes[5], 0xCD);
  }
}

TEST(SchemaEncode, AppendixChosenByItsFlag) {
  struct appendix_case {
    int32_t flag;
    int32_t body_len;
  };
  // 46 = fields before the item; 12 = QosID, QosVal, AppendDescFlag.
  const appendix_case cases[] = {
      {QOS_APPEND_DESC_COMM, 66},
      {QOS_APPEND_DESC_NO, 30 + 12 + 4},
      {QOS_APPEND_DESC_LUMORA, -1},  // checked below
      {3, 30 + 12},
      {-1, 30 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    auto host = host_rep_comm();
    // A flag that matches no appendix, such as 3 or -1, still succeeds; the item then ends after
    // its 12 bytes, giving a body of 42.
    host->Body.QOSRep.QosList[0].AppendDescFlag = c.flag;
    if (c.flag == QOS_APPEND_DESC_NO) host->Body.QOSRep.QosList[0].AppendDesc.No.Res = 7;
    if (c.flag == QOS_APPEND_DESC_LUMORA) {
      QOSAppendDescLumora& l = host->Body.QOSRep.QosList[0].AppendDesc.Lumora;
      // The appendix types share storage, so the fixture's values must be cleared first. Zero
      // counts then leave the variable arrays empty, and Resvlen = 3 adds just three bytes, for a
      // body of 90.
      memset(&l, 0, sizeof l);
      l.Uin = 1;
      l.Time = 2;
      l.AdInfo.Resvlen = 3;
    }
    const encoded e = encode_pkg(*host);
    ASSERT_EQ(e.rc, 0);
    if (c.body_len >= 0) {
      EXPECT_EQ(e.size - 16, c.body_len);
    } else {
      // Uin, Time, four ints, IP (empty string), IntNum, StrNum, Resvlen,
      // 3 bytes of Resv, Bloblen
      EXPECT_EQ(e.size - 16, 30 + 12 + 8 + 16 + 5 + 4 + 4 + 4 + 3 + 4);
    }
  }
}

TEST(SchemaEncode, CutOffs) {
  // Cut-off 0 sets no limit, and 10 is the lowest version that still gives the whole packet.
  const int32_t full[] = {0, 10, 11, INT32_MAX};
  for (int32_t cut_off : full) {
    const encoded e = encode_pkg(*host_get_req(), 65536, cut_off);
    EXPECT_EQ(e.rc, 0) << cut_off;
    EXPECT_EQ(e.bytes, golden_get_req().bytes()) << cut_off;
  }
  // Negative cut-offs are not treated like 0: they fail as 9 does, before a byte is written.
  const int32_t below[] = {9, 1, -1, INT32_MIN};
  for (int32_t cut_off : below) {
    const encoded e = encode_pkg(*host_get_req(), 65536, cut_off);
    EXPECT_EQ(e.rc, SCHEMA_ERR_VERSION) << cut_off;
    EXPECT_EQ(e.size, 0) << cut_off;
  }
}

TEST(SchemaEncode, EveryShortWireBufferReportsTheBytesBeforeTheFailingField) {
  for (const auto& c : golden_cases()) {
    const golden_vector g = c.vector();
    const std::vector<uint8_t> all = g.bytes();
    auto host = c.host();
    // Capacity starts at 1 because a wire size of 0 is an argument error, not a lack of space.
    for (int32_t capacity = 1; capacity < static_cast<int32_t>(all.size()); ++capacity) {
      SCOPED_TRACE(std::string(g.name) + " capacity " + std::to_string(capacity));
      const encoded e = encode_pkg(*host, capacity);
      ASSERT_EQ(e.rc, SCHEMA_ERR_NET_SPACE);
      // Space is reported field by field, even where several integers are written as one run. With
      // capacity 5, BodyLen at bytes 4 and 5 does not fit, so the size is 4.
      ASSERT_EQ(e.size, g.boundary_at_or_before(capacity));
      EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), all.begin()));
    }
  }
}

TEST(SchemaEncode, TwentyByteBufferForTheTwentyFourBytePacket) {
  const encoded e = encode_pkg(*host_get_req(), 20);
  EXPECT_EQ(e.rc, SCHEMA_ERR_NET_SPACE);
  // Here 20 is itself a field boundary, so the whole buffer is used and the next field fails.
  EXPECT_EQ(e.size, 20);
}

TEST(SchemaEncode, ArgumentsAreChecked) {
  auto host = host_get_req();
  std::vector<uint8_t> out(64);
  schema_buffer wire = {out.data(), 64};
  schema_buffer in = {host.get(), sizeof *host};
  schema_buffer null_data = {nullptr, 64};
  schema_buffer empty = {out.data(), 0};
  schema_buffer negative = {out.data(), -5};
  const schema_struct* pkg = qos("QOSCSPkg");
  struct argument_case {
    const char* what;
    const schema_struct* d;
    schema_buffer* w;
    const schema_buffer* h;
  };
  // Each row spoils one argument and keeps the others valid, so the error can only come from that
  // one.
  const argument_case cases[] = {
      {"no description", nullptr, &wire, &in},
      {"union description", qos("QOSCSPkgBody"), &wire, &in},
      {"no wire buffer", pkg, nullptr, &in},
      {"no host buffer", pkg, &wire, nullptr},
      {"null wire pointer", pkg, &null_data, &in},
      {"null host pointer", pkg, &wire, &null_data},
      {"wire size 0", pkg, &empty, &in},
      {"wire size negative", pkg, &negative, &in},
      {"host size 0", pkg, &wire, &empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The wire size is both input and output. An argument error must leave the caller's capacity
    // in place instead of setting it to 0 as an early encoding failure does.
    const int32_t size_before = c.w != nullptr ? c.w->size : 0;
    EXPECT_EQ(schema_encode(c.d, c.w, c.h, 0), SCHEMA_ERR_ARGUMENT);
    if (c.w != nullptr) {
      EXPECT_EQ(c.w->size, size_before);
    }
  }
}

struct host_space_case {
  const char* what;
  const char* description;
  int32_t host_size;
  int32_t bytes;  // reported wire size
};

// A host buffer smaller than its description is never read past its end:
// primitive runs, string buffers and nested instances are all checked.
TEST(SchemaEncode, HostBufferEndingEarly) {
  auto pkg = host_get_res();
  // Integers in a run count one by one, so 7 head bytes yield 6. A nested struct, union or string
  // buffer must fit whole: 26 bytes hold the second item's first integer, yet only the 20 before
  // that item are reported.
  const host_space_case cases[] = {
      {"before the head", "QOSCSPkg", 10, 0},
      {"before the body", "QOSCSPkg", 20, 16},
      {"inside the head's first run", "QOSCSPkgHead", 7, 6},
      {"inside the head's second run", "QOSCSPkgHead", 14, 12},
      {"before a string buffer", "QOSConndIPPortList", 20, 0},
      {"before the second list item", "QOSGetRes", 8 + 12 + 6, 8 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QOSGetRes& r = pkg->Body.QOSGetRes;
    // A count of 2 makes the walk reach the second item, which starts at 8 + 12 = 20.
    r.QosNum = 2;
    r.QosList[1] = {4, 5, 6};
    const void* start = strcmp(c.description, "QOSGetRes") == 0 ? static_cast<void*>(&r)
                        : strcmp(c.description, "QOSConndIPPortList") == 0
                            ? static_cast<void*>(&r.ConndIPPortList[0])
                            : static_cast<void*>(pkg.get());
    // A heap copy of exactly host_size bytes, so a sanitizer sees any over-read.
    std::vector<uint8_t> exact(static_cast<const uint8_t*>(start),
                               static_cast<const uint8_t*>(start) + c.host_size);
    const encoded e = encode_as(qos(c.description), exact.data(), c.host_size);
    EXPECT_EQ(e.rc, SCHEMA_ERR_HOST_SPACE);
    EXPECT_EQ(e.size, c.bytes);
  }
}

}  // namespace
