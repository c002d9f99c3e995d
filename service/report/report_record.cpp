/*
 * Copies a decoded packet into a record that owns its strings and lists, so it can outlive the
 * packet, and estimates the memory such a record takes.
 */
#include "report/report_record.h"

#include "report/report_walk.h"

namespace service {

size_t ReportRecord::Footprint() const {
  // Counts the capacity of strings and integer lists rather than their length, since that is what
  // they hold on to.
  size_t bytes = sizeof(*this) + clt_id.capacity() + server_id.capacity() +
                 (node.empty() ? 0 : node.capacity());
  for (const ReportItem& item : items) {
    bytes += sizeof(item) + item.ints.capacity() * sizeof(int32_t);
    for (const std::string& text : item.texts) bytes += sizeof(text) + text.capacity();
    for (const std::string& run : item.bytes) bytes += sizeof(run) + run.capacity();
  }
  return bytes;
}

// Leaves run_id, report_no and node untouched, so a reused record keeps its old identity until the
// caller sets a new one.
void FlattenReport(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address,
                   uint16_t sender_port, ReportRecord* out) {
  const QOSRep& rep = pkg.Body.QOSRep;
  out->received_us = received_us;
  out->sender_address = sender_address;
  out->sender_port = sender_port;
  out->seq = pkg.Head.Seq;
  out->business_id = rep.BusinessID;
  out->clt_id = std::string(ReceivedText(rep.CltID, sizeof(rep.CltID)));
  out->server_id = std::string(ReceivedText(rep.ServerID, sizeof(rep.ServerID)));
  out->qos_num = rep.QosNum;
  // Clearing before the resize gives fresh items; otherwise the appends below would add to the
  // previous report's lists.
  out->items.clear();
  const int32_t used = ItemsInUse(rep);
  out->items.resize(static_cast<size_t>(used));
  for (int32_t i = 0; i < used; ++i) {
    const QOSCSQosRep& source = rep.QosList[i];
    ReportItem& item = out->items[static_cast<size_t>(i)];
    item.qos_id = source.QosID;
    item.qos_val = source.QosVal;
    item.append_flag = source.AppendDescFlag;
    EachAppendixInt(source, [&item](int32_t value) { item.ints.push_back(value); });
    EachAppendixText(source, [&item](std::string_view text) { item.texts.emplace_back(text); });
    EachAppendixByteRun(source, [&item](std::string_view run) { item.bytes.emplace_back(run); });
  }
}

}  // namespace service
