// Fuzz target: the sink's reader of a stream message, on arbitrary bytes
// (anyone allowed to publish on the stream's subjects can send any). A
// message it takes must hold one to the most reports, each within a
// report's bounds, and read back the same once written again; a message it
// refuses leaves no report behind. Any breach aborts.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_input.h"
#include "stream/report_batch.h"

namespace {

bool SameReport(const service::ReportRecord& a, const service::ReportRecord& b) {
  if (a.report_no != b.report_no || a.received_us != b.received_us ||
      a.sender_address != b.sender_address || a.sender_port != b.sender_port || a.seq != b.seq ||
      a.business_id != b.business_id || a.clt_id != b.clt_id || a.server_id != b.server_id ||
      a.qos_num != b.qos_num || a.items.size() != b.items.size() || a.node != b.node ||
      a.run_id != b.run_id) {
    return false;
  }
  for (size_t i = 0; i < a.items.size(); ++i) {
    const service::ReportItem& x = a.items[i];
    const service::ReportItem& y = b.items[i];
    if (x.qos_id != y.qos_id || x.qos_val != y.qos_val || x.append_flag != y.append_flag ||
        x.ints != y.ints || x.texts != y.texts || x.bytes != y.bytes) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stream::Batch batch;
  const stream::BatchFault fault = stream::ReadBatch(data, size, &batch);
  if (fault != stream::BatchFault::kNone) {
    FUZZ_CHECK(batch.reports.empty());
    return 0;
  }
  FUZZ_CHECK(!batch.reports.empty() && batch.reports.size() <= stream::kBatchMostReports);
  FUZZ_CHECK(!batch.node.empty() && batch.node.size() <= stream::kNodeNameMost);
  FUZZ_CHECK(batch.reports.size() * 10 <= size);
  for (const service::ReportRecord& report : batch.reports) {
    FUZZ_CHECK(report.clt_id.size() < 32 && report.server_id.size() < 32);
    FUZZ_CHECK(report.items.size() <= 8);
    FUZZ_CHECK(report.node == batch.node && report.run_id == batch.run_id);
  }
  stream::BatchWriter writer;
  writer.Start(batch.node, batch.run_id);
  for (const service::ReportRecord& report : batch.reports) FUZZ_CHECK(writer.Add(report));
  const std::string again = writer.Finish();
  stream::Batch reread;
  FUZZ_CHECK(stream::ReadBatch(reinterpret_cast<const uint8_t*>(again.data()), again.size(),
                               &reread) == stream::BatchFault::kNone);
  FUZZ_CHECK(reread.node == batch.node && reread.run_id == batch.run_id);
  FUZZ_CHECK(reread.reports.size() == batch.reports.size());
  for (size_t i = 0; i < batch.reports.size(); ++i) {
    FUZZ_CHECK(SameReport(batch.reports[i], reread.reports[i]));
  }
  // Written in the shortest form, it is no longer than what came.
  FUZZ_CHECK(again.size() <= size);
  return 0;
}
