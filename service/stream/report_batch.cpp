/*
 * Encodes a run of one node's reports into a compact byte string and decodes it again. The writer
 * keeps header and reports in two strings, because the count that stands between them is known
 * only when the batch is finished. The reader takes the same fields in the same order, so a change
 * on one side needs its match on the other. Numbers and receipt times travel as differences from
 * the previous report, and both sides carry that running pair from zero. The reader latches its
 * first fault, so field code runs straight through and is checked afterwards.
 */
#include "stream/report_batch.h"

#include <string.h>

#include "schema/qos_cs.h"

namespace stream {
namespace {

// An array without a terminating zero, so sizeof is exactly the length written and compared.
const char kMagic[4] = {'Q', 'R', 'B', 'T'};

// What one report may hold, from the record a node makes of a QOS_REP:
// texts cut at the wire's sizes, at most one appendix's worth of integers,
// texts and byte runs an item.
constexpr uint64_t kIdMost = XQOS_CS_STRING_LEN - 1;
// These bounds are applied on reading only: a record allowed to hold more needs them raised here,
// or ReadBatch refuses the whole message.
constexpr uint64_t kItemsMost = QOS_CS_MAX_REP;
constexpr uint64_t kItemIntsMost = QOS_CS_ADINFO_MAX_INT + 10;
constexpr uint64_t kItemTextsMost = QOS_CS_ADINFO_MAX_STR + 1;
constexpr uint64_t kItemTextMost = QOS_CS_ADINFO_STR_LEN;
constexpr uint64_t kItemRunsMost = 2;
constexpr uint64_t kItemRunMost = QOS_CS_ADINFO_BLOB_LEN;
// The fewest bytes a report takes (its ten fields, one byte each at
// least), so a count cannot ask for more records than the bytes could hold.
constexpr size_t kReportLeast = 10;

// Seven bits a byte, lowest first, the top bit set on each byte but the last: 300 becomes AC 02.
// Zero takes one byte, a full 64-bit value ten.
void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Signed values zigzagged, so small magnitudes take few bytes either way.
void PutSigned(int64_t value, std::string* out) {
  // Shifted as unsigned, which is defined for negative values too. 0, -1, 1, -2 become 0, 1, 2, 3.
  const uint64_t bits = static_cast<uint64_t>(value);
  PutVarint((bits << 1) ^ (value < 0 ? ~uint64_t{0} : 0), out);
}

void PutBytes(const std::string& bytes, std::string* out) {
  PutVarint(bytes.size(), out);
  out->append(bytes);
}

// a - b and a + b in two's complement, wrapping instead of overflowing.
int64_t Delta(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// Undoes Delta() exactly, even where the difference wrapped.
int64_t Sum(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Reads what BatchWriter wrote, never past the end; the first fault sticks.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}

  bool ok() const { return ok_; }
  size_t left() const { return static_cast<size_t>(end_ - at_); }
  bool Done() const { return ok_ && at_ == end_; }

  // Fails when the bytes end before the value does. After a fault the loop does not run, so later
  // reads answer 0 and consume nothing.
  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; ok_ && shift < 64; shift += 7) {
      if (at_ == end_) break;
      const uint8_t byte = *at_++;
      // The tenth byte may carry the top bit only.
      if (shift == 63 && byte > 1) break;
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    ok_ = false;
    return 0;
  }
  uint64_t Unsigned(uint64_t most) {
    const uint64_t value = Varint();
    if (value > most) ok_ = false;
    return ok_ ? value : 0;
  }
  int64_t Signed() {
    const uint64_t bits = Varint();
    // The bracket on the right is 0 for an even number and all ones for an odd one: 3 gives 1 with
    // every bit flipped, which is -2.
    return static_cast<int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
  }
  int32_t Int32() {
    const int64_t value = Signed();
    if (value < INT32_MIN || value > INT32_MAX) ok_ = false;
    return ok_ ? static_cast<int32_t>(value) : 0;
  }
  // A count whose elements take at least one byte each: more than the
  // bytes left cannot be, so nothing is reserved for it.
  size_t Count(uint64_t most) {
    const uint64_t count = Unsigned(most);
    if (count > left()) ok_ = false;
    // Zero after a fault, so the caller's resize leaves its list empty and its loop reads nothing.
    return ok_ ? static_cast<size_t>(count) : 0;
  }
  void Bytes(uint64_t most, std::string* out) {
    const size_t size = Count(most);
    if (!ok_) return;
    out->assign(reinterpret_cast<const char*>(at_), size);
    at_ += size;
  }
  // Leaves ok_ alone: ReadBatch returns at once when this is false.
  bool Magic() {
    if (left() < sizeof(kMagic) || memcmp(at_, kMagic, sizeof(kMagic)) != 0) return false;
    at_ += sizeof(kMagic);
    return true;
  }
  // The 0 answered at the end is no known version, so a message of the magic alone is reported as
  // kVersion.
  uint8_t Byte() {
    if (at_ == end_) {
      ok_ = false;
      return 0;
    }
    return *at_++;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool ok_ = true;
};

void ReadItem(Reader* in, service::ReportItem* item) {
  item->qos_id = in->Int32();
  item->qos_val = in->Int32();
  item->append_flag = in->Int32();
  item->ints.resize(in->Count(kItemIntsMost));
  for (int32_t& value : item->ints) value = in->Int32();
  item->texts.resize(in->Count(kItemTextsMost));
  for (std::string& text : item->texts) in->Bytes(kItemTextMost, &text);
  item->bytes.resize(in->Count(kItemRunsMost));
  for (std::string& run : item->bytes) in->Bytes(kItemRunMost, &run);
}

void ReadReport(Reader* in, int64_t* last_no, int64_t* last_received,
                service::ReportRecord* report) {
  *last_no = Sum(*last_no, in->Signed());
  *last_received = Sum(*last_received, in->Signed());
  report->report_no = *last_no;
  report->received_us = *last_received;
  report->sender_address = static_cast<uint32_t>(in->Unsigned(UINT32_MAX));
  report->sender_port = static_cast<uint16_t>(in->Unsigned(UINT16_MAX));
  report->seq = static_cast<uint32_t>(in->Unsigned(UINT32_MAX));
  report->business_id = in->Int32();
  in->Bytes(kIdMost, &report->clt_id);
  in->Bytes(kIdMost, &report->server_id);
  report->qos_num = in->Int32();
  report->items.resize(in->Count(kItemsMost));
  for (service::ReportItem& item : report->items) ReadItem(in, &item);
}

}  // namespace

const char* BatchFaultLabel(BatchFault fault) {
  switch (fault) {
    case BatchFault::kNone:
      return "none";
    case BatchFault::kNotABatch:
      return "not_a_batch";
    case BatchFault::kVersion:
      return "unknown_version";
    case BatchFault::kMalformed:
      return "malformed";
    case BatchFault::kWrongNode:
      return "wrong_node";
  }
  return "other";
}

// The running pair restarts at zero, so a batch's first report carries its full number and time
// and the batch can be read without the one before.
void BatchWriter::Start(const std::string& node, int64_t run_id) {
  head_.assign(kMagic, sizeof(kMagic));
  head_.push_back(static_cast<char>(kBatchVersion));
  PutBytes(node, &head_);
  PutSigned(run_id, &head_);
  body_.clear();
  count_ = 0;
  last_no_ = 0;
  last_received_ = 0;
}

bool BatchWriter::Add(const service::ReportRecord& report, size_t most) {
  std::string& out = report_;
  out.clear();
  // Numbers 7, 8 and 10 are stored as 7, 1 and 2.
  PutSigned(Delta(report.report_no, last_no_), &out);
  PutSigned(Delta(report.received_us, last_received_), &out);
  PutVarint(report.sender_address, &out);
  PutVarint(report.sender_port, &out);
  PutVarint(report.seq, &out);
  PutSigned(report.business_id, &out);
  PutBytes(report.clt_id, &out);
  PutBytes(report.server_id, &out);
  PutSigned(report.qos_num, &out);
  PutVarint(report.items.size(), &out);
  for (const service::ReportItem& item : report.items) {
    PutSigned(item.qos_id, &out);
    PutSigned(item.qos_val, &out);
    PutSigned(item.append_flag, &out);
    PutVarint(item.ints.size(), &out);
    for (int32_t value : item.ints) PutSigned(value, &out);
    PutVarint(item.texts.size(), &out);
    for (const std::string& text : item.texts) PutBytes(text, &out);
    PutVarint(item.bytes.size(), &out);
    for (const std::string& run : item.bytes) PutBytes(run, &out);
  }
  // The count takes at most ten bytes.
  if (count_ > 0 && head_.size() + 10 + body_.size() + out.size() > most) return false;
  // The running pair moves only with a report that went in; after a refusal the next difference
  // must still count from the last one kept.
  body_.append(out);
  last_no_ = report.report_no;
  last_received_ = report.received_us;
  ++count_;
  return true;
}

std::string BatchWriter::Finish() {
  std::string message = std::move(head_);
  // With no report added this writes 0, which ReadBatch refuses. Start() has to come before the
  // next Add(), as the header is gone.
  PutVarint(count_, &message);
  message.append(body_);
  head_.clear();
  body_.clear();
  count_ = 0;
  return message;
}

BatchFault ReadBatch(const uint8_t* bytes, size_t size, Batch* out) {
  Reader in(bytes, size);
  if (!in.Magic()) return BatchFault::kNotABatch;
  // Checked before the rest, whose layout depends on it. Up to here *out is untouched.
  if (in.Byte() != kBatchVersion) return BatchFault::kVersion;
  out->reports.clear();
  in.Bytes(kNodeNameMost, &out->node);
  out->run_id = in.Signed();
  const size_t count = in.Count(kBatchMostReports);
  // Tested before the resize, since a record in memory is far larger than its ten bytes here: 95
  // bytes left allow at most 9 reports.
  if (!in.ok() || out->node.empty() || count == 0 || count > in.left() / kReportLeast) {
    return BatchFault::kMalformed;
  }
  out->reports.resize(count);
  int64_t last_no = 0;
  int64_t last_received = 0;
  for (service::ReportRecord& report : out->reports) {
    ReadReport(&in, &last_no, &last_received, &report);
    if (!in.ok()) break;
    report.node = out->node;
    report.run_id = out->run_id;
  }
  // Catches both a latched fault and bytes left over. The reports read so far are dropped, but
  // node and run_id may already be overwritten.
  if (!in.Done()) {
    out->reports.clear();
    return BatchFault::kMalformed;
  }
  return BatchFault::kNone;
}

}  // namespace stream
