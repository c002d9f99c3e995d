/*
 * Runs ReceiveNow, SendNow, WaitReadable and the clock readers against real loopback UDP sockets
 * and replaceable time sources. The socket tests pair a bound peer with an endpoint opened on the
 * peer's URL; PeerSends waits until the endpoint is readable, so the ReceiveNow after it does not
 * race the delivery. Three outcomes are told apart: a byte count, 0 for nothing waiting and -1 for
 * an error. ClockTest installs a fixed source and has to put the real one back, because other
 * tests read the same clocks.
 */
#include "net/timed_io.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loopback.h"
#include "net/endpoint.h"
#include "os/os_host.h"

namespace {

class TimedIoTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, yet TearDown still runs, so the members keep values
  // that tell it what was really opened.
  void SetUp() override {
    started_ = StartSockets();
    peer_ = std::make_unique<loopback::BoundSocket>("127.0.0.1");
    ASSERT_NE(peer_->socket, -1);
    socket_ = OpenEndpoint(peer_->Url().c_str());
    ASSERT_NE(socket_, -1);
    // The port stays in network order, the form os_socket_sendto is given in PeerSends.
    ASSERT_EQ(os_socket_local_address(socket_, &local_address_, &local_port_), OS_OK);
  }
  // Both sockets close before StopSockets. The peer is reset by hand because its destructor would
  // otherwise run with the fixture, after the library has stopped.
  void TearDown() override {
    if (socket_ != -1) CloseEndpoint(socket_);
    peer_.reset();
    if (started_ == 1) StopSockets();
  }

  // Sends `length` bytes from the peer to the endpoint socket and waits until
  // the endpoint socket is readable.
  void PeerSends(const void* data, int length) {
    int sent = 0;
    ASSERT_EQ(os_socket_sendto(peer_->socket, data, length, local_address_, local_port_, &sent),
              OS_OK);
    WaitReadable(socket_);
  }
  static void WaitReadable(int32_t socket) {
    OsSocketSet set;
    os_socket_set_clear(&set);
    os_socket_set_add(&set, socket);
    // The leading :: is needed, since this member hides the global function of the same name.
    ASSERT_EQ(::WaitReadable(&set, socket + 1, 2, 0), 1);
  }

  int started_ = 0;
  // Made after the socket library has started (Winsock refuses sockets before).
  std::unique_ptr<loopback::BoundSocket> peer_;
  int32_t socket_ = -1;
  uint32_t local_address_ = 0;
  uint16_t local_port_ = 0;
};

TEST_F(TimedIoTest, ReceiveNowReportsNothingWaitingAsZero) {
  char buffer[32] = {};
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), 0);
  PeerSends("abc", 3);
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), 3);
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), 0);
}

// 0 already means nothing waiting, so an empty datagram cannot be reported by its length.
TEST_F(TimedIoTest, EmptyDatagramIsAnError) {
  char buffer[32] = {};
  PeerSends("", 0);
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), -1);
}

TEST_F(TimedIoTest, DatagramLongerThanTheBufferIsDroppedAsAnError) {
  char big[100] = {};
  PeerSends(big, sizeof(big));
  char buffer[10] = {};
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), -1);
  // The long datagram is gone; the next one arrives whole.
  PeerSends("next", 4);
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "next");
}

// The boundary case: a full buffer alone must not be taken for a datagram that was cut.
TEST_F(TimedIoTest, DatagramOfExactlyTheBufferSizeIsTaken) {
  char exact[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  PeerSends(exact, sizeof(exact));
  char buffer[10] = {};
  EXPECT_EQ(ReceiveNow(socket_, buffer, sizeof(buffer)), 10);
}

TEST_F(TimedIoTest, SendNowSendsTheWholeLength) { EXPECT_EQ(SendNow(socket_, "hello", 5), 5); }

TEST_F(TimedIoTest, SendOrReceiveOnABadSocketIsAnError) {
  char buffer[8] = {};
  EXPECT_EQ(SendNow(0x7FFF0000, "x", 1), -1);
  EXPECT_EQ(ReceiveNow(0x7FFF0000, buffer, sizeof(buffer)), -1);
}

#if !defined(_WIN32)
// An ICMP port unreachable for an earlier datagram is reported on the next
// call as an error, never as a hang. Wine reports these differently from
// Windows, so this is looked at on POSIX only.
TEST(TimedIoIcmp, PortUnreachableIsAnErrorOutcome) {
  int32_t socket = OpenEndpoint(
      ("udp://127.0.0.1:" + std::to_string(loopback::UnusedPort("127.0.0.1"))).c_str());
  ASSERT_NE(socket, -1);
  // The send succeeds although nobody listens: UDP does not wait for delivery, and the refusal
  // comes back later.
  ASSERT_EQ(SendNow(socket, "x", 1), 1);
  OsSocketSet set;
  os_socket_set_clear(&set);
  os_socket_set_add(&set, socket);
  ASSERT_EQ(WaitReadable(&set, socket + 1, 2, 0), 1);  // the error counts as readable
  char buffer[8] = {};
  EXPECT_EQ(ReceiveNow(socket, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(ReceiveNow(socket, buffer, sizeof(buffer)), 0);  // reported once
  CloseEndpoint(socket);
}
#endif

struct ClockValue {
  uint64_t value;
};
// Reads through the context on each call, so a test can change the value after installing the
// source.
uint64_t FixedClock(void* context) { return static_cast<ClockValue*>(context)->value; }

class ClockTest : public ::testing::Test {
 protected:
  // Null restores the real clocks; without it, later tests would read through a pointer into a
  // destroyed fixture.
  void TearDown() override {
    os_set_system_time_source(nullptr, nullptr);
    os_set_monotonic_source(nullptr, nullptr);
  }
  ClockValue clock_{0};
};

TEST_F(ClockTest, ReadClockSplitsSystemTimeSince1970) {
  // The 100 ns intervals between 1601 and 1970.
  constexpr uint64_t kEpoch = 116444736000000000ull;
  struct Case {
    uint64_t ticks;
    int32_t seconds;
    int32_t microseconds;
  } cases[] = {
      {kEpoch + 12345678u, 1, 234567},  // 1.2345678 s after 1970
      {kEpoch, 0, 0},
      {kEpoch + 19999999u, 1, 999999},
      {kEpoch + 20000000u, 2, 0},
      {kEpoch + 17040672000000000ull + 5u * 10u, 1704067200, 5},  // 2024-01-01
  };
  os_set_system_time_source(FixedClock, &clock_);
  for (const Case& c : cases) {
    clock_.value = c.ticks;
    // No case expects -7, so a field that ReadClock leaves unwritten fails the test.
    TimeRecord time = {-7, -7};
    EXPECT_EQ(ReadClock(&time), 0);
    EXPECT_EQ(time.seconds, c.seconds);
    EXPECT_EQ(time.microseconds, c.microseconds);
  }
}

TEST_F(ClockTest, ReadMonotonicClockUsesTheSameForm) {
  os_set_monotonic_source(FixedClock, &clock_);
  // This source counts microseconds, not 100 ns: 1234567890123 / 1000000 is 1234567 with 890123
  // left over.
  clock_.value = 1234567890123ull;
  TimeRecord time = {};
  EXPECT_EQ(ReadMonotonicClock(&time), 0);
  EXPECT_EQ(time.seconds, 1234567);
  EXPECT_EQ(time.microseconds, 890123);
  EXPECT_EQ(MonotonicMicroseconds(), 1234567890123ull);
  // Setting the system time does not move it.
  os_set_system_time_source(FixedClock, &clock_);
  TimeRecord again = {};
  ReadMonotonicClock(&again);
  EXPECT_EQ(again.seconds, time.seconds);
}

TEST(ClockReal, MicrosecondsStayInRangeAndSecondsAdvanceWithTheWrap) {
  TimeRecord previous = {};
  ReadClock(&previous);
  for (int i = 0; i < 2000; ++i) {
    TimeRecord time = {};
    ReadClock(&time);
    ASSERT_GE(time.microseconds, 0);
    ASSERT_LE(time.microseconds, 999999);
    if (time.seconds != previous.seconds) {
      // A new second has to start with a smaller fraction, as from 1.999999 to 2.000001. This
      // holds because successive reads are far less than a second apart.
      EXPECT_LT(time.microseconds, previous.microseconds);
    }
    previous = time;
  }
}

}  // namespace
