// The datagram counters the programs keep, under their own prefix. Every
// datagram read is counted once: by its command when it decoded, else by the
// codec's error code. A program that answers queries counts the replies it
// sent and the requests it left unanswered, by reason.
#ifndef LINKPROBE_SERVICE_DATAGRAM_SERVICE_COUNTERS_H
#define LINKPROBE_SERVICE_DATAGRAM_SERVICE_COUNTERS_H

#include <string>

#include "datagram/wire.h"
#include "metrics/metrics_board.h"

namespace service {

// What reading a socket counts: `_datagrams_received_total{command}`,
// `_decode_failures_total{code}` and what the kernel dropped for a full
// receive buffer.
struct ReceivedCounters {
  CounterSeries* received[kCommandKinds];
  CounterSeries* decode_failures[kDecodeErrorKinds + 1];  // the last: longer than a packet
  CounterSeries* receive_buffer_drops;

  void Make(MetricsBoard* board, const std::string& prefix);
  void CountReceived(uint16_t cmd) { received[CommandIndex(cmd)]->Add(); }
  void CountDecodeFailure(int32_t code) { decode_failures[DecodeErrorIndex(code)]->Add(); }
  void CountCut() { decode_failures[kDecodeErrorKinds]->Add(); }
};

// The one datagram a program sends, counted as `_datagrams_sent_total`
// under its command.
CounterSeries* MakeSentCounter(MetricsBoard* board, const std::string& prefix, uint16_t cmd);

enum class Unanswered { kMalformed, kBroadcast, kSourceLimit, kTotalLimit, kNotSent };
constexpr int kUnansweredKinds = 5;

// A program that answers queries (the node, the server): what it read, the
// replies it sent (QOS_GET_RES) and the requests left unanswered.
struct DatagramCounters : ReceivedCounters {
  CounterSeries* replies_sent;
  CounterSeries* unanswered[kUnansweredKinds];

  void Make(MetricsBoard* board, const std::string& prefix);
  void CountUnanswered(Unanswered why) { unanswered[static_cast<int>(why)]->Add(); }
  // After a batch: the replies the kernel took and those it refused.
  void CountReplies(int taken, int refused) {
    replies_sent->Add(static_cast<uint64_t>(taken));
    unanswered[static_cast<int>(Unanswered::kNotSent)]->Add(static_cast<uint64_t>(refused));
  }
};

}  // namespace service

#endif
