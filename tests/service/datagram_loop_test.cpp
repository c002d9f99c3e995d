// The receive loop on a real loopback socket: datagrams handed to the
// handler and its replies sent, the handler's timer called when due and
// never before, and the stop ending it.
#include "datagram/datagram_loop.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "datagram/udp_socket.h"

namespace {

// Echoes every datagram, and keeps a timer that asks for `ticks` calls
// `step` seconds apart, noting when each was asked for and when it came.
class EchoWithTimer : public service::DatagramHandler {
 public:
  EchoWithTimer(int ticks, double step) : ticks_(ticks), step_(step) {}

  int32_t Handle(const service::Datagram& datagram, uint8_t* reply, int32_t room) override {
    if (datagram.length > room) return 0;
    memcpy(reply, datagram.bytes, static_cast<size_t>(datagram.length));
    echoed.fetch_add(1);
    return datagram.length;
  }
  double NextTick() override {
    std::lock_guard<std::mutex> hold(lock);
    if (asked.empty()) asked.push_back(service::SteadySeconds() + step_);
    return static_cast<int>(came.size()) < ticks_ ? asked.back() : -1;
  }
  void Tick(double now) override {
    std::lock_guard<std::mutex> hold(lock);
    came.push_back(now);
    asked.push_back(now + step_);
  }
  int Ticks() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(came.size());
  }

  std::atomic<int> echoed{0};
  std::mutex lock;
  std::vector<double> asked;  // under lock
  std::vector<double> came;   // under lock

 private:
  const int ticks_;
  const double step_;
};

// Waits up to `seconds` for `done`; whether it came.
template <class Done>
bool WaitFor(Done done, double seconds) {
  const double until = service::SteadySeconds() + seconds;
  while (!done()) {
    if (service::SteadySeconds() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(DatagramLoop, CallsTheTimerWhenDueAndNeverBeforeWhileItAnswersDatagrams) {
  std::string problem;
  const int server = service::OpenUdpSocket("127.0.0.1", 0, false, &problem);
  const int client = service::OpenUdpSocket("127.0.0.1", 0, false, &problem);
  ASSERT_GE(server, 0) << problem;
  ASSERT_GE(client, 0) << problem;
  EchoWithTimer handler(4, 0.03);
  service::StopSignal stop;
  std::thread loop([&] { service::RunDatagramLoop(server, stop, &handler); });

  const uint8_t ping[3] = {1, 2, 3};
  ASSERT_TRUE(
      service::SendDatagram(client, ping, sizeof(ping), {0x7F000001u, service::BoundPort(server)}));
  uint8_t back[16] = {};
  service::UdpPeer from;
  ASSERT_TRUE(service::WaitReadable(client, 10000));
  EXPECT_EQ(service::ReceiveDatagram(client, back, sizeof(back), &from), 3);
  EXPECT_EQ(memcmp(back, ping, sizeof(ping)), 0);

  EXPECT_TRUE(WaitFor([&] { return handler.Ticks() == 4; }, 10));
  stop.Raise();
  loop.join();
  {
    std::lock_guard<std::mutex> hold(handler.lock);
    ASSERT_EQ(handler.came.size(), 4u);
    for (size_t i = 0; i < handler.came.size(); ++i) {
      EXPECT_GE(handler.came[i], handler.asked[i]) << "tick " << i << " came early";
    }
  }
  EXPECT_EQ(handler.echoed.load(), 1);
  service::CloseUdpSocket(server);
  service::CloseUdpSocket(client);
}

}  // namespace
