// A report's rows: made from the packet they hold every field and each
// appendix as the stores write it, the same bytes as when made from the
// plain record of the same packet.
#include "report/report_rows.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "service_wire.h"

namespace {

std::unique_ptr<QOSCSPkg> EveryKindOfItem() {
  auto pkg = service_test::ZeroPkg();
  pkg->Head.Seq = 4000000000u;
  QOSRep& rep = pkg->Body.QOSRep;
  rep.BusinessID = -3;
  strcpy(rep.CltID, "client\xE9\"");
  strcpy(rep.ServerID, "srv");
  rep.QosNum = 5;
  rep.QosList[0].QosID = 1;
  rep.QosList[0].QosVal = -2;
  rep.QosList[0].AppendDescFlag = QOS_APPEND_DESC_NO;
  rep.QosList[0].AppendDesc.No.Res = -2147483647 - 1;
  QOSCSQosRep& lumora = rep.QosList[1];
  lumora.AppendDescFlag = QOS_APPEND_DESC_LUMORA;
  QOSAppendDescLumora& l = lumora.AppendDesc.Lumora;
  l.Uin = 10;
  l.AdInfo.StatType = 12;
  strcpy(l.AdInfo.IP, "10.1.2.3");
  l.AdInfo.IntNum = 2;
  l.AdInfo.IntList[0] = 100;
  l.AdInfo.IntList[1] = -100;
  l.AdInfo.StrNum = 1;
  strcpy(l.AdInfo.StrList[0], "tab\there\\");
  l.AdInfo.Resvlen = 3;
  memcpy(l.AdInfo.Resv, "\x00\x01\xFF", 3);
  QOSCSQosRep& comm = rep.QosList[2];
  comm.AppendDescFlag = QOS_APPEND_DESC_COMM;
  comm.AppendDesc.Comm.IntNum = 99;  // more than the list holds: the list's 30
  comm.AppendDesc.Comm.StrNum = -1;
  rep.QosList[3].AppendDescFlag = 7;  // no such appendix
  rep.QosList[4].AppendDescFlag = QOS_APPEND_DESC_COMM;
  // As decoded, but with counts past the lists that the decoder would
  // refuse: the rows hold no more than the lists.
  return pkg;
}

std::string Bytes(const service::RowBuilder& builder) {
  std::vector<uint64_t> room(builder.size() / 8);
  builder.CopyTo(reinterpret_cast<char*>(room.data()));
  return std::string(reinterpret_cast<const char*>(room.data()), builder.size());
}

TEST(ReportRows, FromThePacketEveryColumnAsStored) {
  std::unique_ptr<QOSCSPkg> pkg = EveryKindOfItem();
  ASSERT_TRUE(pkg);
  service::RowBuilder builder;
  builder.Build(*pkg, 1234, 0xC0A80A01, 5555);
  const std::string bytes = Bytes(builder);
  const auto& row = *reinterpret_cast<const service::ReportRow*>(bytes.data());
  EXPECT_EQ(row.row_bytes, bytes.size());
  EXPECT_EQ(row.row_bytes % 8, 0u);
  EXPECT_EQ(row.received_us, 1234);
  EXPECT_EQ(row.seq, 4000000000u);
  EXPECT_EQ(row.business_id, -3);
  EXPECT_EQ(row.qos_num, 5);
  EXPECT_EQ(row.sender_port, 5555);
  EXPECT_EQ(row.text(row.sender_text), "192.168.10.1");
  EXPECT_EQ(row.text(row.clt_id), "client\xC3\xA9\"");
  EXPECT_EQ(row.text(row.server_id), "srv");
  ASSERT_EQ(row.item_count, 5u);
  const service::ItemRow* items = row.items();
  EXPECT_EQ(items[0].qos_val, -2);
  EXPECT_EQ(row.text(items[0].ints), "[-2147483648]");
  EXPECT_EQ(row.text(items[1].ints), "[10,0,12,0,0,0,2,100,-100,1,3,0]");
  EXPECT_EQ(row.text(items[1].texts), "[\"10.1.2.3\",\"tab\\u0009here\\\\\"]");
  EXPECT_EQ(row.text(items[1].bytes), "[\"0001ff\",\"\"]");
  std::string thirty = "[99";
  for (int i = 0; i < 30; ++i) thirty += ",0";
  EXPECT_EQ(row.text(items[2].ints), thirty + ",-1]");
  EXPECT_EQ(row.text(items[2].texts), "[]");
  EXPECT_EQ(items[3].append_flag, 7);
  for (service::TextRef ref : {items[3].ints, items[3].texts, items[3].bytes}) {
    EXPECT_EQ(row.text(ref), "[]");
  }
  EXPECT_EQ(row.text(items[4].ints), "[0,0]");
}

TEST(ReportRows, ThePacketAndItsPlainRecordGiveTheSameBytes) {
  std::unique_ptr<QOSCSPkg> pkg = EveryKindOfItem();
  ASSERT_TRUE(pkg);
  service::RowBuilder from_packet;
  from_packet.Build(*pkg, 77, 0x7F000001, 1);
  service::ReportRecord record;
  service::FlattenReport(*pkg, 77, 0x7F000001, 1, &record);
  service::RowBuilder from_record;
  from_record.Build(record);
  EXPECT_EQ(Bytes(from_packet), Bytes(from_record));
  // A builder used again holds nothing of the last report.
  pkg->Body.QOSRep.QosNum = 0;
  from_packet.Build(*pkg, 77, 0x7F000001, 1);
  record.items.clear();
  record.qos_num = 0;
  from_record.Build(record);
  EXPECT_EQ(Bytes(from_packet), Bytes(from_record));
  EXPECT_EQ(reinterpret_cast<const service::ReportRow*>(Bytes(from_packet).data())->item_count, 0u);
}

// What a store that sends reports on in a form of its own reads back from
// the rows (the stream's batches): every field and appendix as the record
// had it, the Latin-1 texts, escapes and bytes of every value included.
TEST(ReportRows, ReadBackGiveTheRecordTheyWereMadeFrom) {
  std::unique_ptr<QOSCSPkg> pkg = EveryKindOfItem();
  ASSERT_TRUE(pkg);
  service::ReportRecord record;
  service::FlattenReport(*pkg, 77, 0x7F000001, 1, &record);
  record.run_id = 1798976000000000;
  record.report_no = 42;
  record.node = "eu-west-1";
  service::RowBuilder builder;
  builder.Build(record);
  const std::string rows = Bytes(builder);
  service::ReportRecord back;
  service::RecordOfRow(*reinterpret_cast<const service::ReportRow*>(rows.data()), &back);
  EXPECT_EQ(back.received_us, 77);
  EXPECT_EQ(back.run_id, record.run_id);
  EXPECT_EQ(back.report_no, 42);
  EXPECT_EQ(back.node, "eu-west-1");
  EXPECT_EQ(back.sender_address, record.sender_address);
  EXPECT_EQ(back.sender_port, 1);
  EXPECT_EQ(back.seq, 4000000000u);
  EXPECT_EQ(back.business_id, -3);
  EXPECT_EQ(back.clt_id, "client\xE9\"");
  EXPECT_EQ(back.server_id, "srv");
  EXPECT_EQ(back.qos_num, record.qos_num);
  ASSERT_EQ(back.items.size(), record.items.size());
  for (size_t i = 0; i < record.items.size(); ++i) {
    EXPECT_EQ(back.items[i].qos_id, record.items[i].qos_id) << i;
    EXPECT_EQ(back.items[i].qos_val, record.items[i].qos_val) << i;
    EXPECT_EQ(back.items[i].append_flag, record.items[i].append_flag) << i;
    EXPECT_EQ(back.items[i].ints, record.items[i].ints) << i;
    EXPECT_EQ(back.items[i].texts, record.items[i].texts) << i;
    EXPECT_EQ(back.items[i].bytes, record.items[i].bytes) << i;
  }
  EXPECT_EQ(back.items[1].texts, (std::vector<std::string>{"10.1.2.3", "tab\there\\"}));
  EXPECT_EQ(back.items[1].bytes[0], std::string("\x00\x01\xFF", 3));
  // Made into rows again, the same bytes.
  builder.Build(back);
  EXPECT_EQ(Bytes(builder), rows);
}

}  // namespace
