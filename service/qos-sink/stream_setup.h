// The stream and the consumer the sinks read, as [stream] describes them.
// The first sink to start makes the stream when it is missing; a stream
// that exists with other settings is left alone and refused with a line
// naming each difference, so a sink never changes what an operator set up.
// The durable pull consumer is made the same way and shared by every sink
// that names it: the servers hand each message to one of them.
#ifndef LINKPROBE_SERVICE_QOS_SINK_STREAM_SETUP_H
#define LINKPROBE_SERVICE_QOS_SINK_STREAM_SETUP_H

#include <nats/nats.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qos_sink {

// A stream of another JetStream domain (a region's servers, joined to the
// central ones as leaf nodes) that the central stream gathers.
struct StreamSource {
  std::string name;
  std::string domain;
};

struct StreamSettings {
  std::string name = "QOS_REPORTS";
  std::string domain;                    // the stream's domain; empty: the servers' own
  std::string prefix = "qos.reports";    // the stream takes "<prefix>.>"
  int replicas = 1;                      // 3 for a cluster of three servers
  std::string storage = "file";          // file or memory
  std::string retention = "interest";    // interest, limits or workqueue
  int64_t max_bytes = int64_t{1} << 30;  // 0: no limit
  int64_t max_age_s = 7 * 86400;         // 0: no limit
  std::string discard = "new";           // at a limit: refuse new messages, or drop old ones
  double duplicate_window_s = 120;
  // Set: the stream gathers these streams of other domains and takes no
  // subjects itself; each is made when missing (subjects "<prefix>.>",
  // workqueue retention, source_replicas replicas, the limits above).
  std::vector<StreamSource> sources;
  int source_replicas = 1;
  std::string consumer = "qos-sink";  // the durable consumer the sinks share
  double ack_wait_s = 30;             // a message fetched and not acknowledged goes again after
  int64_t max_ack_pending = 1000;     // messages handed out and not acknowledged, at most
};

// Makes the stream, or checks the one there; false with *problem. *made
// says it was made now.
[[nodiscard]] bool EnsureStream(jsCtx* js, const StreamSettings& settings, bool* made,
                                std::string* problem);
// Makes each source stream in its domain when missing; *made names those
// made now ("NAME@DOMAIN").
[[nodiscard]] bool EnsureSources(natsConnection* connection, const StreamSettings& settings,
                                 std::vector<std::string>* made, std::string* problem);
// Makes the durable consumer when missing and subscribes to it.
[[nodiscard]] bool BindConsumer(jsCtx* js, const StreamSettings& settings,
                                natsSubscription** subscription, std::string* problem);

}  // namespace qos_sink

#endif
