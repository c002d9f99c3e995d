// A batch as a stream message carries it: the bytes of a small one field by
// field, every record read back as written, and every message that is not
// exactly one well-formed batch refused with its reason (each cut length,
// a count or length beyond its bound, bytes after the end).
#include "stream/report_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using stream::Batch;
using stream::BatchFault;
using stream::BatchWriter;

// Writes reports into a batch and reads them back, comparing exact bytes, fields and refusal
// reasons. A BatchWriter is used in the order Start, Add for each report, then Finish for the
// bytes, and ReadBatch turns these into a Batch or a BatchFault. The node name and run_id stand
// once in the head and are given to each report on reading, while report numbers and times are
// stored as differences from the report before. The record built here puts extreme and awkward
// values into its fields, so a lossy step in either direction shows.
service::ReportRecord Full(int64_t no) {
  service::ReportRecord r;
  r.run_id = 1798976000000000;
  r.report_no = no;
  r.received_us = 1798976287176728 + no;
  r.sender_address = 0x7F000001;
  r.sender_port = 65535;
  r.seq = 4294967295u;
  // The lowest 32-bit value, written as a subtraction because 2147483648 does not fit an int
  // literal.
  r.business_id = -2147483647 - 1;
  // Six bytes given with their length: one that is not valid UTF-8 and a zero in the middle, where
  // a C string would end.
  r.clt_id = std::string("caf\xE9\0x", 6);
  r.server_id = "srv";
  r.qos_num = 9;
  service::ReportItem item;
  item.qos_id = 2147483647;
  item.qos_val = -1;
  item.append_flag = 1;
  item.ints = {1, -2, 0};
  item.texts = {"10.0.0.1", ""};
  item.bytes = {std::string("\x00\xFF", 2), std::string(512, 'b')};
  // One filled item and one left at its defaults, so empty lists inside an item are covered as
  // well.
  r.items = {item, service::ReportItem()};
  return r;
}

// Needs at least one report, because the head's run_id is taken from the first one.
std::string Make(const std::vector<service::ReportRecord>& reports, const std::string& node) {
  BatchWriter writer;
  writer.Start(node, reports.front().run_id);
  for (const service::ReportRecord& r : reports) EXPECT_TRUE(writer.Add(r));
  return writer.Finish();
}

BatchFault Read(const std::string& bytes, Batch* out) {
  return stream::ReadBatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

TEST(ReportBatch, TheBytesOfAOneReportBatch) {
  service::ReportRecord r;
  r.run_id = -1;
  r.report_no = 3;
  // 64 is the smallest positive value whose zigzag form needs two bytes: it doubles to 128, while
  // 63 gives 126 and fits in one.
  r.received_us = 64;
  r.sender_address = 0x7F000001;
  r.sender_port = 300;
  r.seq = 7;
  r.business_id = -1;
  r.clt_id = "c";
  r.qos_num = 0;
  // Integers go out seven bits at a time, lowest first, with the top bit set while more follow:
  // 300 is 2 * 128 + 44, so 0xAC then 2. Zigzag maps signed values first, -1 to 1 and 3 to 6. The
  // braces build the string from single characters, so the zero bytes stay in it.
  const std::string want = {
      'Q',    'R',    'B',    'T',        // [0:4) magic
      1,                                  // [4] version
      2,      'e',    'u',                // [5:8) node: length, bytes
      1,                                  // [8] run_id -1, zigzag
      1,                                  // [9] count
      6,                                  // [10] report_no 3 from 0, zigzag
      '\x80', 1,                          // [11:13) received_us 64 from 0, zigzag
      '\x81', '\x80', '\x80', '\xF8', 7,  // [13:18) sender_address 0x7F000001
      '\xAC', 2,                          // [18:20) sender_port 300
      7,                                  // [20] seq
      1,                                  // [21] business_id -1, zigzag
      1,      'c',                        // [22:24) clt_id
      0,                                  // [24] server_id, empty
      0,                                  // [25] qos_num
      0,                                  // [26] items
  };
  EXPECT_EQ(Make({r}, "eu"), want);
}

TEST(ReportBatch, EveryFieldReadsBackWithTheBatchsIdentity) {
  // The numbers go 5, 4, 900000000000: a step of -1, then one that needs more than 32 bits.
  std::vector<service::ReportRecord> reports = {Full(5), Full(4), Full(900000000000)};
  reports[1].received_us = 0;  // backwards in time and numbers: deltas below zero
  reports[2].items.clear();
  Batch batch;
  ASSERT_EQ(Read(Make(reports, "node.eu-1"), &batch), BatchFault::kNone);
  EXPECT_EQ(batch.node, "node.eu-1");
  EXPECT_EQ(batch.run_id, 1798976000000000);
  ASSERT_EQ(batch.reports.size(), 3u);
  for (size_t i = 0; i < reports.size(); ++i) {
    const service::ReportRecord& got = batch.reports[i];
    const service::ReportRecord& want = reports[i];
    // Full leaves the record's node empty, so the name can only have come from the batch's head.
    EXPECT_EQ(got.node, "node.eu-1");
    EXPECT_EQ(got.run_id, want.run_id);
    EXPECT_EQ(got.report_no, want.report_no);
    EXPECT_EQ(got.received_us, want.received_us);
    EXPECT_EQ(got.sender_address, want.sender_address);
    EXPECT_EQ(got.sender_port, want.sender_port);
    EXPECT_EQ(got.seq, want.seq);
    EXPECT_EQ(got.business_id, want.business_id);
    EXPECT_EQ(got.clt_id, want.clt_id);
    EXPECT_EQ(got.server_id, want.server_id);
    EXPECT_EQ(got.qos_num, want.qos_num);
    ASSERT_EQ(got.items.size(), want.items.size());
    for (size_t n = 0; n < want.items.size(); ++n) {
      EXPECT_EQ(got.items[n].qos_id, want.items[n].qos_id);
      EXPECT_EQ(got.items[n].qos_val, want.items[n].qos_val);
      EXPECT_EQ(got.items[n].append_flag, want.items[n].append_flag);
      EXPECT_EQ(got.items[n].ints, want.items[n].ints);
      EXPECT_EQ(got.items[n].texts, want.items[n].texts);
      EXPECT_EQ(got.items[n].bytes, want.items[n].bytes);
    }
  }
}

TEST(ReportBatch, AWriterCutsAtTheSizeGivenButTakesAFirstReportWhole) {
  BatchWriter writer;
  writer.Start("n", 1);
  EXPECT_TRUE(writer.Add(Full(1), 10));  // the first always goes in
  EXPECT_FALSE(writer.Add(Full(2), 10));
  // The refused Add left nothing behind, so this is the size of a head with one report.
  const size_t one = writer.Finish().size();
  writer.Start("n", 1);
  // Room for four heads and four reports. Sharing one head and storing small differences saves
  // some bytes, but far fewer than a fifth report needs with its 512-byte field.
  size_t added = 0;
  while (writer.Add(Full(static_cast<int64_t>(added + 1)), 4 * one)) ++added;
  EXPECT_EQ(added, 4u);  // one head for four reports
  EXPECT_LE(writer.Finish().size(), 4 * one);
}

TEST(ReportBatch, EveryCutLengthIsRefused) {
  const std::string bytes = Make({Full(1), Full(2)}, "n");
  Batch batch;
  for (size_t size = 0; size < bytes.size(); ++size) {
    const BatchFault fault = Read(bytes.substr(0, size), &batch);
    EXPECT_NE(fault, BatchFault::kNone) << "cut at " << size;
    // A cut inside the second report must not hand out the first one either: a refused message
    // yields no reports at all.
    EXPECT_TRUE(batch.reports.empty()) << "cut at " << size;
  }
  EXPECT_EQ(Read(bytes + '\0', &batch), BatchFault::kMalformed) << "a byte after the end";
}

TEST(ReportBatch, WhatIsNoBatchIsRefusedWithItsReason) {
  const std::string good = Make({Full(1)}, "n");
  // Overwrites bytes in place and keeps the length, so nothing behind them moves.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string changed = good;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  // A header, then a report with one field made too long.
  const std::string head = {'Q', 'R', 'B', 'T', 1, 1, 'n', 0, 1};
  auto report = [&](const std::string& clt_length) {
    // Number 1 and time 0 in zigzag, address 2, then port, Seq and BusinessID at 0. The CltID's
    // length comes next.
    return head + std::string{2, 0, 2, 0, 0, 0} + clt_length;
  };
  // A wrong or absent magic gives kNotABatch, a version other than 1 gives kVersion, and faults
  // behind them give kMalformed. The port bytes 0x80, 0x80, 4 stand for 4 * 16384 = 65536, one
  // above the highest port. Forty bytes follow the CltID length of 32, so the length bound refuses
  // it and not a lack of input. A 64-bit varint needs at most ten bytes, hence the case with
  // eleven.
  struct Case {
    const char* what;
    std::string bytes;
    BatchFault fault;
  } cases[] = {
      {"text", "hello world, not a batch", BatchFault::kNotABatch},
      {"JSON", "{\"node\":\"n\"}", BatchFault::kNotABatch},
      {"empty", "", BatchFault::kNotABatch},
      {"version 2", with(4, "\x02"), BatchFault::kVersion},
      {"version 0", with(4, std::string(1, '\0')), BatchFault::kVersion},
      {"no node", std::string{'Q', 'R', 'B', 'T', 1, 0, 0, 1}, BatchFault::kMalformed},
      {"no report", std::string{'Q', 'R', 'B', 'T', 1, 1, 'n', 0, 0}, BatchFault::kMalformed},
      {"a count beyond the bytes", with(8, "\x7F"), BatchFault::kMalformed},
      {"a varint of eleven bytes", head.substr(0, 7) + std::string(10, '\xFF') + std::string(1, 1),
       BatchFault::kMalformed},
      {"a CltID of 32 bytes", report(std::string{32}) + std::string(40, 'x'),
       BatchFault::kMalformed},
      {"a port above 65535", head + std::string{2, 0, 2, '\x80', '\x80', 4} + std::string(20, 0),
       BatchFault::kMalformed},
  };
  for (const Case& c : cases) {
    Batch batch;
    EXPECT_EQ(Read(c.bytes, &batch), c.fault) << c.what;
  }
  Batch batch;
  // The unchanged batch is accepted, so the version cases above fail because of the byte they
  // changed.
  EXPECT_EQ(Read(good, &batch), BatchFault::kNone);
}

}  // namespace
