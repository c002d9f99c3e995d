#include "datagram/service_counters.h"

namespace service {

void ReceivedCounters::Make(MetricsBoard* board, const std::string& prefix) {
  for (int i = 0; i < kCommandKinds; ++i) {
    received[i] = board->Counter(prefix + "_datagrams_received_total",
                                 "Datagrams received that decoded, by command.",
                                 {{"command", CommandLabel(static_cast<uint16_t>(i))}});
  }
  const std::string help = "Datagrams that did not decode, by the codec's error code.";
  for (int i = 0; i < kDecodeErrorKinds; ++i) {
    decode_failures[i] =
        board->Counter(prefix + "_decode_failures_total", help, {{"code", DecodeErrorLabel(i)}});
  }
  decode_failures[kDecodeErrorKinds] =
      board->Counter(prefix + "_decode_failures_total", help, {{"code", "too_long"}});
  receive_buffer_drops = board->Counter(
      prefix + "_receive_buffer_drops_total",
      "Datagrams the kernel dropped because a socket's receive buffer was full.", {});
}

CounterSeries* MakeSentCounter(MetricsBoard* board, const std::string& prefix, uint16_t cmd) {
  return board->Counter(prefix + "_datagrams_sent_total", "Datagrams sent, by command.",
                        {{"command", CommandLabel(cmd)}});
}

void DatagramCounters::Make(MetricsBoard* board, const std::string& prefix) {
  ReceivedCounters::Make(board, prefix);
  replies_sent = MakeSentCounter(board, prefix, QOS_GET_RES);
  static const char* const kWhy[kUnansweredKinds] = {"malformed", "broadcast_source",
                                                     "source_limit", "total_limit", "not_sent"};
  for (int i = 0; i < kUnansweredKinds; ++i) {
    unanswered[i] =
        board->Counter(prefix + "_requests_unanswered_total",
                       "Requests received and not answered, by reason.", {{"reason", kWhy[i]}});
  }
}

}  // namespace service
