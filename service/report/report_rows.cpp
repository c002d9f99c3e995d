/*
 * Flattens one report into a single run of bytes: a head, its item rows, then the text they refer
 * to. Build resets the builder through Begin, appends texts and JSON arrays to one shared buffer,
 * and notes where each lies. Finish turns those notes into offsets from the row's start and fixes
 * the total size. CopyTo writes the result out, so it has to follow a Build, and the next Build
 * replaces what the builder held.
 */
#include "report/report_rows.h"

#include <string.h>

#include "report/report_text.h"
#include "report/report_walk.h"

namespace service {
namespace {

// Prints the top byte first, so the address has to be a number in host order.
void AppendDottedAddress(uint32_t address, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    AppendDecimal((address >> shift) & 0xFF, out);
    if (shift > 0) out->push_back('.');
  }
}

}  // namespace

void RowBuilder::Begin(int64_t received_us, uint32_t sender_address, uint16_t sender_port,
                       uint32_t seq, int32_t business_id, int32_t qos_num) {
  head_ = ReportRow{};
  head_.received_us = received_us;
  head_.sender_address = sender_address;
  head_.sender_port = sender_port;
  head_.seq = seq;
  head_.business_id = business_id;
  head_.qos_num = qos_num;
  items_.clear();
  text_.clear();
  AppendDottedAddress(sender_address, &text_);
  // The buffer was just cleared, so the address text starts at 0 and is all there is to mark.
  head_.sender_text = Mark(0);
}

// Refers to the text from `start` to the buffer's present end: start 9 with 14 bytes held gives
// offset 9, length 5. Offsets are used, not pointers, because the buffer may move as it grows.
TextRef RowBuilder::Mark(size_t start) const {
  return TextRef{static_cast<uint32_t>(start), static_cast<uint32_t>(text_.size() - start)};
}

// Places the texts after the item rows: every offset from the row's start.
void RowBuilder::Finish() {
  // The texts' place depends on the number of items, so this runs once all are added, and once
  // only: a second run would shift the offsets again.
  const uint32_t base = static_cast<uint32_t>(sizeof(ReportRow) + items_.size() * sizeof(ItemRow));
  head_.item_count = static_cast<uint32_t>(items_.size());
  for (TextRef* ref : {&head_.sender_text, &head_.clt_id, &head_.server_id, &head_.node})
    ref->offset += base;
  for (ItemRow& item : items_) {
    for (TextRef* ref : {&item.ints, &item.texts, &item.bytes}) ref->offset += base;
  }
  // Rounds up so that a row placed right behind this one is aligned too; with an alignment of 8,
  // 201 bytes become 208.
  size_ = (base + text_.size() + kRowAlign - 1) / kRowAlign * kRowAlign;
  head_.row_bytes = static_cast<uint32_t>(size_);
}

TextRef RowBuilder::AddUtf8(std::string_view latin1) {
  const size_t start = text_.size();
  AppendUtf8(latin1, &text_);
  return Mark(start);
}

// A JSON array of the texts, filled by `fill`.
template <typename Fill>
TextRef RowBuilder::Array(Fill&& fill) {
  // Marked only after Close, so the reference covers the whole array, its end included.
  const size_t start = text_.size();
  JsonArray array(&text_);
  fill(&array);
  array.Close();
  return Mark(start);
}

void RowBuilder::Build(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address,
                       uint16_t sender_port) {
  const QOSRep& rep = pkg.Body.QOSRep;
  // Begin wipes the head, identity included, so SetIdentity has to come after this call, as
  // ReportFeed::Add does it.
  Begin(received_us, sender_address, sender_port, pkg.Head.Seq, rep.BusinessID, rep.QosNum);
  head_.clt_id = AddUtf8(ReceivedText(rep.CltID, sizeof(rep.CltID)));
  head_.server_id = AddUtf8(ReceivedText(rep.ServerID, sizeof(rep.ServerID)));
  const int32_t used = ItemsInUse(rep);
  for (int32_t i = 0; i < used; ++i) {
    const QOSCSQosRep& source = rep.QosList[i];
    // A braced list is evaluated in order: the arrays follow each other.
    items_.push_back(ItemRow{
        source.QosID, source.QosVal, source.AppendDescFlag,
        Array([&source](JsonArray* a) { EachAppendixInt(source, [a](int32_t v) { a->Int(v); }); }),
        Array([&source](JsonArray* a) {
          EachAppendixText(source, [a](std::string_view text) { a->Text(text); });
        }),
        Array([&source](JsonArray* a) {
          EachAppendixByteRun(source, [a](std::string_view run) { a->HexRun(run); });
        })});
  }
  Finish();
}

void RowBuilder::Build(const ReportRecord& record) {
  Begin(record.received_us, record.sender_address, record.sender_port, record.seq,
        record.business_id, record.qos_num);
  head_.clt_id = AddUtf8(record.clt_id);
  head_.server_id = AddUtf8(record.server_id);
  head_.run_id = record.run_id;
  head_.report_no = record.report_no;
  // A node's own reports carry no name (the store gives its own).
  if (!record.node.empty()) {
    const size_t node_start = text_.size();
    text_ += record.node;
    head_.node = Mark(node_start);
  }
  // Takes every item of the record, whatever its qos_num says.
  for (const ReportItem& source : record.items) {
    items_.push_back(ItemRow{source.qos_id, source.qos_val, source.append_flag,
                             Array([&source](JsonArray* a) {
                               for (int32_t v : source.ints) a->Int(v);
                             }),
                             Array([&source](JsonArray* a) {
                               for (const std::string& text : source.texts) a->Text(text);
                             }),
                             Array([&source](JsonArray* a) {
                               for (const std::string& run : source.bytes) a->HexRun(run);
                             })});
  }
  Finish();
}

// Needs size() bytes of room at `out`, aligned for a row if it is to be read in place.
void RowBuilder::CopyTo(char* out) const {
  memcpy(out, &head_, sizeof(head_));
  char* at = out + sizeof(head_);
  if (!items_.empty()) memcpy(at, items_.data(), items_.size() * sizeof(ItemRow));
  at += items_.size() * sizeof(ItemRow);
  memcpy(at, text_.data(), text_.size());
  at += text_.size();
  // Zeroes the padding, so no bytes of an earlier row in a reused block stay inside this one.
  memset(at, 0, static_cast<size_t>(out + size_ - at));
}

}  // namespace service
