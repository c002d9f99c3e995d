// The reports qos-load sends, each made from its index so that the stored
// rows can be checked against it (and a benchmark can make the same rows
// without the network).
#ifndef LINKPROBE_SERVICE_QOS_LOAD_LOAD_REPORTS_H
#define LINKPROBE_SERVICE_QOS_LOAD_LOAD_REPORTS_H

#include <stdint.h>

#include <string>

#include "schema/qos_cs.h"

namespace qos_load {

enum class ReportSize {
  // One item: QosID the index, QosVal the thread, a general appendix with
  // the index as its one integer and "x" as its one text.
  kSmall,
  // One of 64 variants by the index: 1 to 4 items, each a general appendix
  // of 1 to 4 integers and one text of 8 to 19 bytes; about 175 bytes.
  kMedium,
  // One of 64 variants by the index: 2 to 6 items, general appendices of 2
  // to 30 integers and 2 to 10 texts (some with tabs, quotes, backslashes,
  // line feeds and bytes above 127), every third a Lumora appendix with
  // its address, texts and byte runs; about 230 bytes to 2.2 KB.
  kLarge,
};

// "small", "medium" or "large"; false for anything else.
[[nodiscard]] bool ParseReportSize(const std::string& text, ReportSize* out);

// Fills the QOSRep of report `index`: BusinessID `business_id`, CltID
// "load-INDEX", ServerID "thread-THREAD".
void FillReport(ReportSize size, int64_t index, int thread, int32_t business_id, QOSRep* rep);

}  // namespace qos_load

#endif
