// The datagram counters both programs keep, under their own prefix:
// received and sent by command, decode failures by the codec's error code,
// requests not answered by reason.
#ifndef LINKPROBE_SERVICE_DATAGRAM_SERVICE_COUNTERS_H
#define LINKPROBE_SERVICE_DATAGRAM_SERVICE_COUNTERS_H

#include <string>

#include "metrics/metrics_board.h"
#include "datagram/wire.h"

namespace service {

enum class Unanswered { kMalformed, kBroadcast, kSourceLimit, kTotalLimit, kNotSent };
constexpr int kUnansweredKinds = 5;

struct DatagramCounters {
  CounterSeries* received[kCommandKinds];
  CounterSeries* sent[kCommandKinds];
  CounterSeries* decode_failures[kDecodeErrorKinds + 1];  // the last: longer than a packet
  CounterSeries* unanswered[kUnansweredKinds];
  CounterSeries* receive_buffer_drops;

  void Make(MetricsBoard* board, const std::string& prefix);
  void CountDecodeFailure(int32_t code) { decode_failures[DecodeErrorIndex(code)]->Add(); }
  void CountCut() { decode_failures[kDecodeErrorKinds]->Add(); }
  void CountUnanswered(Unanswered why) { unanswered[static_cast<int>(why)]->Add(); }
  // After a batch: the replies the kernel took and those it refused.
  void CountReplies(int taken, int refused) {
    sent[QOS_GET_RES]->Add(static_cast<uint64_t>(taken));
    unanswered[static_cast<int>(Unanswered::kNotSent)]->Add(static_cast<uint64_t>(refused));
  }
};

}  // namespace service

#endif
