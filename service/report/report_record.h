// A received report in its plain form: when and from whom it came, the
// head's Seq, and every field of its QOSRep, each item with its appendix
// flattened into its integers, texts and byte runs, each in field order.
// The stores write the same fields from their rows (report_rows.h), which
// the receiving threads make from the packet directly; this form is for
// whoever builds a report by hand or reads one field by field.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_RECORD_H
#define LINKPROBE_SERVICE_REPORT_REPORT_RECORD_H

#include <stdint.h>

#include <string>
#include <vector>

#include "schema/qos_cs.h"

namespace service {

struct ReportItem {
  int32_t qos_id = 0;
  int32_t qos_val = 0;
  int32_t append_flag = 0;
  // The chosen appendix's fields in order: every integer (counts included,
  // list elements in use only), every text, every byte run (Resv, Blob).
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  std::vector<std::string> bytes;
};

struct ReportRecord {
  int64_t received_us = 0;  // microseconds since 1970, UTC
  // The report's identity at its node, unique across the node's restarts:
  // the run (the node's start, microseconds since 1970) and the report's
  // number in that run (1, 2, 3 ... in arrival order). Stores keep one row
  // for each (node, run_id, report_no).
  int64_t run_id = 0;
  int64_t report_no = 0;
  // The node that received it, when it came from another program (the sink
  // writes many nodes' reports); empty for a node's own reports, which the
  // store names after its settings.
  std::string node;
  uint32_t sender_address = 0;
  uint16_t sender_port = 0;
  uint32_t seq = 0;
  int32_t business_id = 0;
  std::string clt_id;
  std::string server_id;
  int32_t qos_num = 0;
  std::vector<ReportItem> items;  // the first qos_num items (none when it is 0 or below)

  // The name stored with it: its own, else the store's.
  const std::string& NodeOr(const std::string& store_node) const {
    return node.empty() ? store_node : node;
  }
};

// Builds the record of a decoded QOS_REP.
void FlattenReport(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address,
                   uint16_t sender_port, ReportRecord* out);

}  // namespace service

#endif
