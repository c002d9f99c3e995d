// A batch of one node's reports as a stream message carries it: a small
// versioned binary, docs/stream.md gives it byte by byte. The reader takes
// it as untrusted input (anyone allowed to publish on the stream's subjects
// can write one): every length and count is checked against what is left
// and against the bounds of a report, and anything that is not exactly one
// well-formed batch of a known version is refused with its reason.
#ifndef LINKPROBE_SERVICE_STREAM_REPORT_BATCH_H
#define LINKPROBE_SERVICE_STREAM_REPORT_BATCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "report/report_record.h"

namespace stream {

constexpr uint8_t kBatchVersion = 1;
// The most reports one batch may hold, and the longest node name.
constexpr size_t kBatchMostReports = 100000;
constexpr size_t kNodeNameMost = 255;

// Makes a batch. Start() begins one of `node`'s run `run_id`; Add()
// appends a report; Finish() writes the count and answers the message.
class BatchWriter {
 public:
  void Start(const std::string& node, int64_t run_id);
  // False, leaving the batch as it was, when the report would take the
  // message past `most` bytes; the first report always goes in.
  bool Add(const service::ReportRecord& report, size_t most = SIZE_MAX);
  size_t count() const { return count_; }
  // The finished message; the writer is empty after.
  std::string Finish();

 private:
  std::string head_;
  std::string body_;
  std::string report_;
  size_t count_ = 0;
  int64_t last_no_ = 0;
  int64_t last_received_ = 0;
};

// Why a message was not read as a batch; a label of the sink's counter.
enum class BatchFault {
  kNone,
  kNotABatch,  // no batch's magic
  kVersion,    // a version this program does not know
  kMalformed,  // a count, length or value out of bounds, cut short, or bytes after the end
  kWrongNode,  // a node name other than the subject's
};
const char* BatchFaultLabel(BatchFault fault);

struct Batch {
  std::string node;
  int64_t run_id = 0;
  std::vector<service::ReportRecord> reports;  // each with node, run_id and report_no set
};

// Reads `size` bytes as one batch; kNone when it is one.
[[nodiscard]] BatchFault ReadBatch(const uint8_t* bytes, size_t size, Batch* out);

}  // namespace stream

#endif
