#include "datagram/service_counters.h"

namespace service {

void DatagramCounters::Make(MetricsBoard* board, const std::string& prefix) {
  for (int i = 0; i < kCommandKinds; ++i) {
    const char* command = CommandLabel(static_cast<uint16_t>(i));
    received[i] =
        board->Counter(prefix + "_datagrams_received_total",
                       "Datagrams received that decoded, by command.", {{"command", command}});
    sent[i] = board->Counter(prefix + "_datagrams_sent_total", "Datagrams sent, by command.",
                             {{"command", command}});
  }
  for (int i = 0; i < kDecodeErrorKinds; ++i) {
    decode_failures[i] = board->Counter(prefix + "_decode_failures_total",
                                        "Datagrams that did not decode, by the codec's error code.",
                                        {{"code", DecodeErrorLabel(i)}});
  }
  decode_failures[kDecodeErrorKinds] = board->Counter(
      prefix + "_decode_failures_total",
      "Datagrams that did not decode, by the codec's error code.", {{"code", "too_long"}});
  receive_buffer_drops = board->Counter(
      prefix + "_receive_buffer_drops_total",
      "Datagrams the kernel dropped because a socket's receive buffer was full.", {});
  static const char* const kWhy[kUnansweredKinds] = {"malformed", "broadcast_source",
                                                     "source_limit", "total_limit", "not_sent"};
  for (int i = 0; i < kUnansweredKinds; ++i) {
    unanswered[i] =
        board->Counter(prefix + "_requests_unanswered_total",
                       "Requests received and not answered, by reason.", {{"reason", kWhy[i]}});
  }
}

}  // namespace service
