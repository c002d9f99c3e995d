// A minimal QoS server on 127.0.0.1 for the component's tests: it answers a
// discovery request with a node list that holds only its own entry (which the
// engine never queries and treats as usable), so a probe handle is created
// within milliseconds, and it keeps every report sent to it.
#ifndef LINKPROBE_TESTS_LOOPBACK_QOS_SERVER_H
#define LINKPROBE_TESTS_LOOPBACK_QOS_SERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "schema/qos_cs.h"

namespace lptest {

class LoopbackQosServer {
 public:
  // The first `garbage_answers` discovery requests are answered with bytes
  // that do not decode, which makes each of those creations fail at once;
  // kAlwaysGarbage answers every one so.
  static constexpr int kAlwaysGarbage = 1 << 30;
  explicit LoopbackQosServer(int garbage_answers = 0);
  ~LoopbackQosServer();
  LoopbackQosServer(const LoopbackQosServer&) = delete;
  LoopbackQosServer& operator=(const LoopbackQosServer&) = delete;

  bool ok() const { return socket_ >= 0; }
  uint16_t port() const { return port_; }  // host byte order

  // Waits until at least `count` reports have arrived; answers how many did.
  int WaitForReports(int count, int timeout_ms);
  std::vector<QOSRep> Reports();
  int DiscoveryRequests() const { return discoveries_.load(); }

 private:
  void Serve();
  void Handle(const unsigned char* bytes, int length, uint32_t address, uint16_t port);

  int garbage_answers_ = 0;
  int32_t socket_ = -1;
  uint16_t port_ = 0;
  bool sockets_started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> discoveries_{0};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<QOSRep> reports_;
  std::thread thread_;
};

}  // namespace lptest

#endif
