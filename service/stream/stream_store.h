// The node's store on the fleet path: the reports go to the stream in
// messages of many reports each (filled up to a size, or sent when they have
// waited a short while for more), on the subject
// "<prefix>.<node name>", with a message id made of the node's name and the
// message's first report id. Publishing is asynchronous: a bounded number of
// messages may wait for their acknowledgement; a message whose
// acknowledgement does not come, or that the stream refused, is sent again
// (under a new id, so the stream's duplicate window can never swallow a copy
// that was not stored; the sink's unique key keeps each report once). While
// the window is full the store answers "away", so the writer holds its
// batch and the queue fills and counts its drops as with a database.
// Reports count as stored when the stream acknowledges them.
#ifndef LINKPROBE_SERVICE_STREAM_STREAM_STORE_H
#define LINKPROBE_SERVICE_STREAM_STREAM_STORE_H

#include <stddef.h>

#include <memory>
#include <string>

#include "metrics/metrics_board.h"
#include "report/report_store.h"
#include "stream/stream_link.h"

namespace stream {

struct PublishSettings {
  LinkSettings link;
  std::string prefix = "qos.reports";  // the subject is "<prefix>.<node name>"
  size_t message_bytes = 1 << 20;      // a message's most bytes (the servers' own cap also holds)
  size_t in_flight = 64;               // messages waiting for their acknowledgement, at most
  double linger_s = 0.05;              // a message not full goes after this, waiting for more
  double ack_wait_s = 5;               // an acknowledgement later than this: sent again
  double retry_pause_s = 1;            // after a refusal or a failed send, before the next try
  double flush_wait_s = 10;            // at a stop, how long to wait for the last acknowledgements
  // Acknowledged messages are kept this long and sent again (new ids) when
  // the stream's leader or servers change meanwhile: servers of the 2.9
  // line have lost messages they had acknowledged as the leader went.
  double keep_s = 10;
  std::string stream = "QOS_REPORTS";  // whose leader changes are watched
};

// `store.node` names the node (subject, message ids, the batches); the
// board gets the store's series under `metric_prefix` ("qos_node").
std::unique_ptr<service::ReportStore> MakeStreamStore(const service::StoreSettings& store,
                                                      const PublishSettings& settings,
                                                      service::MetricsBoard* board,
                                                      const std::string& metric_prefix);

// The subject a node publishes on.
std::string NodeSubject(const std::string& prefix, const std::string& node);
// Whether a node name can stand in a subject (no blanks, no wildcards, no
// empty part); the problem, or "" when it can.
std::string SubjectNameProblem(const std::string& name);

}  // namespace stream

#endif
