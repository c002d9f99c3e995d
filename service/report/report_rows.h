// A report as the stores write it: its fields, and every text column in its
// stored form already (the sender's address as text, CltID and ServerID in
// UTF-8, each item's appendix as three JSON arrays), laid out in one run of
// bytes: the report's row, its item rows, then the texts. The receiving
// threads make these from the decoded packet, so a writer formats nothing
// and allocates nothing: it binds or copies the values as they lie.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_ROWS_H
#define LINKPROBE_SERVICE_REPORT_REPORT_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "report/report_record.h"
#include "schema/qos_cs.h"

namespace service {

// A text of a row: where it lies from the row's start, and its length.
struct TextRef {
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct ItemRow {
  int32_t qos_id;
  int32_t qos_val;
  int32_t append_flag;
  TextRef ints;   // JSON array of integers
  TextRef texts;  // JSON array of strings
  TextRef bytes;  // JSON array of byte runs in hexadecimal
};

// The fields carry the names of ReportRecord's; item i of the report is
// items()[i], stored with the number i.
struct ReportRow {
  uint32_t row_bytes;  // this row with its items and texts, a multiple of 8
  uint32_t item_count;
  int64_t received_us;  // microseconds since 1970, UTC
  int64_t run_id;       // the report's identity at its node (ReportRecord's)
  int64_t report_no;
  uint32_t sender_address;
  uint16_t sender_port;
  uint32_t seq;
  int32_t business_id;
  int32_t qos_num;
  TextRef sender_text;  // the address, dotted
  TextRef clt_id;       // UTF-8
  TextRef server_id;    // UTF-8
  TextRef node;         // the node that received it; empty for the store's own

  const ItemRow* items() const { return reinterpret_cast<const ItemRow*>(this + 1); }
  std::string_view text(TextRef ref) const {
    return {reinterpret_cast<const char*>(this) + ref.offset, ref.size};
  }
  const ReportRow* next() const {
    return reinterpret_cast<const ReportRow*>(reinterpret_cast<const char*>(this) + row_bytes);
  }
};

constexpr size_t kRowAlign = 8;

// A report's rows read back into its plain form (report_row_record.cpp):
// what RowBuilder::Build(record) takes, it gives back.
void RecordOfRow(const ReportRow& row, ReportRecord* out);

// Makes one report's rows at a time; its buffers are kept from one report
// to the next, so in steady state it allocates nothing.
class RowBuilder {
 public:
  // The rows of a decoded QOS_REP.
  void Build(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address,
             uint16_t sender_port);
  // The rows of a report in its plain form.
  void Build(const ReportRecord& record);
  // Gives the rows last built their identity at the node.
  void SetIdentity(int64_t run_id, int64_t report_no) {
    head_.run_id = run_id;
    head_.report_no = report_no;
  }

  // Bytes of the rows last built (a multiple of 8).
  size_t size() const { return size_; }
  // Writes them to `out` (size() bytes, aligned to 8).
  void CopyTo(char* out) const;

 private:
  void Begin(int64_t received_us, uint32_t sender_address, uint16_t sender_port, uint32_t seq,
             int32_t business_id, int32_t qos_num);
  TextRef Mark(size_t start) const;
  TextRef AddUtf8(std::string_view latin1);
  template <typename Fill>
  TextRef Array(Fill&& fill);
  void Finish();

  ReportRow head_{};
  std::vector<ItemRow> items_;
  std::string text_;  // the texts, offsets from the start of text_
  size_t size_ = 0;
};

}  // namespace service

#endif
