// A decoded report flattened into its record: every field, each appendix's
// integers, texts and byte runs in field order, counts bounded by the lists.
#include "report/report_record.h"

#include <gtest/gtest.h>
#include <string.h>

#include "service_wire.h"

namespace {

using service_test::Decode;
using service_test::Encode;
using service_test::ZeroPkg;

// The packet is encoded and decoded before it is flattened, so the record is checked against what
// crosses the wire and not against the struct the test filled in. The four items take the No,
// Lumora and Comm appendixes and one unknown flag.
TEST(ReportRecord, EveryFieldAndEachAppendixInOrder) {
  auto pkg = ZeroPkg();
  QOSRep& rep = pkg->Body.QOSRep;
  rep.BusinessID = -3;
  strcpy(rep.CltID, "client\xE9");
  strcpy(rep.ServerID, "srv");
  rep.QosNum = 4;
  rep.QosList[0].QosID = 1;
  rep.QosList[0].QosVal = 2;
  rep.QosList[0].AppendDescFlag = QOS_APPEND_DESC_NO;
  rep.QosList[0].AppendDesc.No.Res = 77;
  QOSCSQosRep& lumora = rep.QosList[1];
  lumora.AppendDescFlag = QOS_APPEND_DESC_LUMORA;
  QOSAppendDescLumora& l = lumora.AppendDesc.Lumora;
  l.Uin = 10;
  l.Time = 11;
  l.AdInfo.StatType = 12;
  l.AdInfo.StatID = 13;
  l.AdInfo.Reserved1 = 14;
  l.AdInfo.Reserved2 = 15;
  strcpy(l.AdInfo.IP, "10.1.2.3");
  l.AdInfo.IntNum = 2;
  l.AdInfo.IntList[0] = 100;
  l.AdInfo.IntList[1] = -100;
  l.AdInfo.StrNum = 1;
  strcpy(l.AdInfo.StrList[0], "s0");
  l.AdInfo.Resvlen = 3;
  memcpy(l.AdInfo.Resv, "\x00\x01\xFF", 3);
  l.AdInfo.Bloblen = 0;
  QOSCSQosRep& comm = rep.QosList[2];
  comm.AppendDescFlag = QOS_APPEND_DESC_COMM;
  comm.AppendDesc.Comm.IntNum = 1;
  comm.AppendDesc.Comm.IntList[0] = 9;
  comm.AppendDesc.Comm.StrNum = 2;
  strcpy(comm.AppendDesc.Comm.StrList[1], "b");
  rep.QosList[3].AppendDescFlag = 7;  // no such appendix: nothing on the wire

  std::unique_ptr<QOSCSPkg> got = Decode(Encode(pkg.get(), QOS_REP, 4000000000u));
  // Stops the test here if decoding failed, as the next lines dereference the pointer.
  ASSERT_TRUE(got);
  service::ReportRecord record;
  service::FlattenReport(*got, 1234, 0x7F000001, 5555, &record);
  EXPECT_EQ(record.received_us, 1234);
  EXPECT_EQ(record.sender_address, 0x7F000001u);
  EXPECT_EQ(record.sender_port, 5555);
  EXPECT_EQ(record.seq, 4000000000u);
  EXPECT_EQ(record.business_id, -3);
  EXPECT_EQ(record.clt_id, "client\xE9");
  EXPECT_EQ(record.server_id, "srv");
  EXPECT_EQ(record.qos_num, 4);
  ASSERT_EQ(record.items.size(), 4u);
  EXPECT_EQ(record.items[0].ints, (std::vector<int32_t>{77}));
  // In field order: Uin 10, Time 11, StatType to Reserved2 as 12 to 15, IntNum 2 with its entries
  // 100 and -100, StrNum 1, Resvlen 3, Bloblen 0. Each count stands among the integers, before the
  // list it measures.
  EXPECT_EQ(record.items[1].ints,
            (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 2, 100, -100, 1, 3, 0}));
  EXPECT_EQ(record.items[1].texts, (std::vector<std::string>{"10.1.2.3", "s0"}));
  // The explicit length 3 is needed because the run begins with a zero byte, which would end a
  // plain literal at once. Bloblen 0 still gives an entry, an empty one, so the position in the
  // list tells Resv from the blob.
  EXPECT_EQ(record.items[1].bytes, (std::vector<std::string>{std::string("\x00\x01\xFF", 3), ""}));
  EXPECT_EQ(record.items[2].ints, (std::vector<int32_t>{1, 9, 2}));
  // StrList[0] was never set, yet it keeps its place as an empty text because StrNum is 2.
  EXPECT_EQ(record.items[2].texts, (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(record.items[3].append_flag, 7);
  EXPECT_TRUE(record.items[3].ints.empty());
  EXPECT_TRUE(record.items[3].texts.empty());
}

// These packets go straight to FlattenReport without the wire, so the negative counts reach it as
// they are.
TEST(ReportRecord, NegativeCountsGiveEmptyLists) {
  auto pkg = ZeroPkg();
  pkg->Body.QOSRep.QosNum = -1;
  service::ReportRecord record;
  service::FlattenReport(*pkg, 0, 0, 0, &record);
  EXPECT_TRUE(record.items.empty());
  pkg->Body.QOSRep.QosNum = 1;
  pkg->Body.QOSRep.QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
  pkg->Body.QOSRep.QosList[0].AppendDesc.Comm.IntNum = -4;
  pkg->Body.QOSRep.QosList[0].AppendDesc.Comm.StrNum = -4;
  service::FlattenReport(*pkg, 0, 0, 0, &record);
  ASSERT_EQ(record.items.size(), 1u);
  // The counts are recorded as they came, -4 for IntNum and -4 for StrNum, but no list entry is
  // read for them.
  EXPECT_EQ(record.items[0].ints, (std::vector<int32_t>{-4, -4}));
  EXPECT_TRUE(record.items[0].texts.empty());
}

}  // namespace
