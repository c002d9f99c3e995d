// One load run: sockets on the source address, queries and reports sent in
// batches (sendmmsg) to the target at a set pace, answers taken as they come
// (recvmmsg), everything bounded in count and time.
#ifndef LINKPROBE_SERVICE_QOS_LOAD_LOAD_RUN_H
#define LINKPROBE_SERVICE_QOS_LOAD_LOAD_RUN_H

#include <stdint.h>

#include <string>

#include "qos-load/load_reports.h"

namespace qos_load {

struct LoadSettings {
  std::string target_address;
  uint16_t target_port = 0;
  std::string source_address = "127.0.0.1";
  int ports = 1;
  int threads = 1;
  int64_t queries = 0;
  int64_t reports = 0;
  double rate = 0;  // datagrams a second in all; 0: as fast as the sockets take them
  double time_limit_s = 60;
  double wait_s = 1;  // for answers after the last send
  uint32_t seq_start = 1;
  int32_t business_id = 7;
  ReportSize report_size = ReportSize::kSmall;
  bool count_any = false;  // every datagram received is an answer (for a bare echo)
};

// Sent: what the kernel took (a datagram it refused is a send failure).
struct LoadResult {
  int64_t queries_sent = 0;
  int64_t reports_sent = 0;
  int64_t bytes_sent = 0;  // of the datagrams sent
  int64_t send_failures = 0;
  int64_t answers = 0;
  double elapsed_s = 0;    // from the first send to the last
  bool timed_out = false;  // the time limit ended the sending
};

[[nodiscard]] bool RunLoad(const LoadSettings& settings, LoadResult* result, std::string* problem);

// One discovery query; the reply as a JSON line into *json. False when no
// answer came within wait_s.
[[nodiscard]] bool Discover(const LoadSettings& settings, std::string* json, std::string* problem);

}  // namespace qos_load

#endif
