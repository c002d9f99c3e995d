// Loopback datagrams through the OS layer's socket calls: bind, local
// address, connect, send and receive, the outcomes the transport acts on,
// and the readiness wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

uint32_t loopback(const char* text) {
  uint32_t address = 0;
  EXPECT_EQ(OS_OK, os_inet_addr(text, &address));
  return address;
}

class OsSocket : public ::testing::Test {
 protected:
  void SetUp() override { started_ = os_sockets_start(); }
  void TearDown() override {
    for (int32_t s : sockets_) os_socket_close(s);
    if (started_ == OS_OK) os_sockets_stop();
  }
  // A non-blocking datagram socket bound to the address on a port the
  // system picks; its port lands in *port.
  int32_t bound(const char* address, uint16_t* port) {
    int32_t s = os_socket_open(OS_SOCKET_DATAGRAM);
    EXPECT_GE(s, 0);
    if (s < 0) return -1;
    sockets_.push_back(s);
    os_socket_set_nonblocking(s);
    EXPECT_EQ(OS_OK, os_socket_bind(s, loopback(address), 0));
    uint32_t local = 0;
    EXPECT_EQ(OS_OK, os_socket_local_address(s, &local, port));
    EXPECT_EQ(loopback(address), local);
    EXPECT_NE(0, *port);
    return s;
  }
  // Waits up to two seconds for the socket to turn readable; answers the
  // number of ready sockets, -1 when the wait failed.
  static int wait_for(int32_t s) {
    OsSocketSet set;
    os_socket_set_clear(&set);
    os_socket_set_add(&set, s);
    int ready = 0;
    return os_socket_wait_readable(&set, s + 1, 2, 0, &ready) == OS_OK ? ready : -1;
  }
  OsResult started_ = OS_FAILED;
  std::vector<int32_t> sockets_;
};

TEST_F(OsSocket, StartCountsAsStarted) { EXPECT_EQ(OS_OK, started_); }

TEST_F(OsSocket, RoundTripThroughConnectedSockets) {
  uint16_t server_port = 0, client_port = 0;
  int32_t server = bound("127.0.0.1", &server_port);
  int32_t client = bound("127.0.0.1", &client_port);
  ASSERT_GE(server, 0);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(os_socket_writable_now(client));

  // Nothing waiting yet: the receive does not wait.
  char buffer[64];
  int got = -1;
  EXPECT_EQ(OS_WOULD_BLOCK, os_socket_recv(server, buffer, sizeof buffer, &got));
  EXPECT_EQ(0, got);

  ASSERT_EQ(OS_OK, os_socket_connect(client, loopback("127.0.0.1"), server_port));
  int sent = 0;
  ASSERT_EQ(OS_OK, os_socket_send(client, "ping", 4, &sent));
  EXPECT_EQ(4, sent);

  ASSERT_EQ(1, wait_for(server));
  uint32_t from = 0;
  uint16_t from_port = 0;
  ASSERT_EQ(OS_OK, os_socket_recvfrom(server, buffer, sizeof buffer, &from, &from_port, &got));
  EXPECT_EQ(4, got);
  EXPECT_EQ(0, memcmp(buffer, "ping", 4));
  EXPECT_EQ(loopback("127.0.0.1"), from);
  EXPECT_EQ(client_port, from_port);

  ASSERT_EQ(OS_OK, os_socket_sendto(server, "pong!", 5, from, from_port, &sent));
  EXPECT_EQ(5, sent);
  ASSERT_EQ(1, wait_for(client));
  ASSERT_EQ(OS_OK, os_socket_recv(client, buffer, sizeof buffer, &got));
  EXPECT_EQ(5, got);
  EXPECT_EQ(0, memcmp(buffer, "pong!", 5));
  EXPECT_EQ(OS_WOULD_BLOCK, os_socket_recv(client, buffer, sizeof buffer, &got));
}

TEST_F(OsSocket, EmptyDatagramIsReceivedAsZeroBytes) {
  uint16_t server_port = 0, client_port = 0;
  int32_t server = bound("127.0.0.1", &server_port);
  int32_t client = bound("127.0.0.1", &client_port);
  ASSERT_EQ(OS_OK, os_socket_connect(client, loopback("127.0.0.1"), server_port));
  int sent = -1;
  ASSERT_EQ(OS_OK, os_socket_send(client, "", 0, &sent));
  EXPECT_EQ(0, sent);
  ASSERT_EQ(1, wait_for(server));
  char buffer[8];
  int got = -1;
  EXPECT_EQ(OS_OK, os_socket_recv(server, buffer, sizeof buffer, &got));
  EXPECT_EQ(0, got);
}

TEST_F(OsSocket, DatagramLongerThanBufferIsTooLongAndDropped) {
  uint16_t server_port = 0, client_port = 0;
  int32_t server = bound("127.0.0.1", &server_port);
  int32_t client = bound("127.0.0.1", &client_port);
  ASSERT_EQ(OS_OK, os_socket_connect(client, loopback("127.0.0.1"), server_port));
  char big[100];
  memset(big, 'b', sizeof big);
  int sent = 0;
  ASSERT_EQ(OS_OK, os_socket_send(client, big, sizeof big, &sent));
  ASSERT_EQ(OS_OK, os_socket_send(client, "next", 4, &sent));
  ASSERT_EQ(1, wait_for(server));

  char buffer[10];
  int got = -1;
  EXPECT_EQ(OS_TOO_LONG, os_socket_recv(server, buffer, sizeof buffer, &got));
  EXPECT_EQ(0, got);
  // The long datagram is gone; the next one is whole.
  ASSERT_EQ(1, wait_for(server));
  ASSERT_EQ(OS_OK, os_socket_recv(server, buffer, sizeof buffer, &got));
  EXPECT_EQ(4, got);
  EXPECT_EQ(0, memcmp(buffer, "next", 4));
}

TEST_F(OsSocket, SendToClosedLoopbackPortIsRefusedLater) {
  uint16_t gone_port = 0, client_port = 0;
  int32_t gone = bound("127.0.0.1", &gone_port);
  int32_t client = bound("127.0.0.1", &client_port);
  // Free the port, so nothing listens there any more.
  os_socket_close(gone);
  sockets_.erase(sockets_.begin());
  ASSERT_EQ(OS_OK, os_socket_connect(client, loopback("127.0.0.1"), gone_port));
  int sent = 0;
  ASSERT_EQ(OS_OK, os_socket_send(client, "x", 1, &sent));
  char buffer[8];
  int got = 0;
#ifdef _WIN32
  // wine reports ICMP errors unlike Windows: only the outcome's kind is
  // checked, never that the error is seen.
  OsSocketSet set;
  os_socket_set_clear(&set);
  os_socket_set_add(&set, client);
  int ready = 0;
  os_socket_wait_readable(&set, client + 1, 0, 200000, &ready);
  OsResult result = os_socket_recv(client, buffer, sizeof buffer, &got);
  EXPECT_TRUE(result == OS_REFUSED || result == OS_WOULD_BLOCK) << result;
#else
  // The port unreachable arrives as an error on the socket, which the wait
  // counts as readable.
  ASSERT_EQ(1, wait_for(client));
  EXPECT_EQ(OS_REFUSED, os_socket_recv(client, buffer, sizeof buffer, &got));
  EXPECT_EQ(OS_WOULD_BLOCK, os_socket_recv(client, buffer, sizeof buffer, &got));
#endif
}

TEST_F(OsSocket, StreamConnectToClosedPortFails) {
  // A loopback port that was free a moment ago: bound by a datagram socket
  // of ours, then released. Nothing listens on it for streams.
  uint16_t port = 0;
  int32_t probe = bound("127.0.0.1", &port);
  os_socket_close(probe);
  sockets_.clear();
  int32_t s = os_socket_open(OS_SOCKET_STREAM);
  ASSERT_GE(s, 0);
  sockets_.push_back(s);
  os_socket_set_nonblocking(s);
  OsResult result = os_socket_connect(s, loopback("127.0.0.1"), port);
  if (result == OS_IN_PROGRESS) {
    // The refusal comes back as an error on the socket, which the wait
    // counts as readable; the socket is then not writable.
    EXPECT_EQ(1, wait_for(s));
    EXPECT_FALSE(os_socket_writable_now(s));
  } else {
    EXPECT_EQ(OS_REFUSED, result);
  }
}

TEST_F(OsSocket, WaitTimesOutAndMarksOnlyReadySockets) {
  uint16_t a_port = 0, b_port = 0, c_port = 0;
  int32_t a = bound("127.0.0.1", &a_port);
  int32_t b = bound("127.0.0.1", &b_port);
  int32_t c = bound("127.0.0.1", &c_port);
  OsSocketSet set;
  os_socket_set_clear(&set);
  EXPECT_EQ(OS_OK, os_socket_set_add(&set, a));
  EXPECT_EQ(OS_OK, os_socket_set_add(&set, b));
  EXPECT_EQ(OS_FAILED, os_socket_set_add(&set, a));  // already there
  EXPECT_EQ(2, set.count);
  int32_t highest = a > b ? a : b;
  int ready = -1;
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, highest + 1, 0, 1000, &ready));
  EXPECT_EQ(0, ready);
  EXPECT_FALSE(os_socket_set_is_ready(&set, a));

  int sent = 0;
  ASSERT_EQ(OS_OK, os_socket_sendto(c, "b", 1, loopback("127.0.0.1"), b_port, &sent));
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, highest + 1, 2, 0, &ready));
  EXPECT_EQ(1, ready);
  EXPECT_FALSE(os_socket_set_is_ready(&set, a));
  EXPECT_TRUE(os_socket_set_is_ready(&set, b));
  EXPECT_FALSE(os_socket_set_is_ready(&set, c));  // not in the set
}

// A wake raised by another thread ends a wait on it at once, long before the
// wait's time, and stays raised; it needs no start of the socket library by
// its caller. Closed, it is none, and a raise of it does nothing.
TEST(OsWake, ARaiseEndsTheWaitAtOnceAndStaysRaised) {
  OsWake wake;
  ASSERT_EQ(OS_OK, os_wake_open(&wake));
  ASSERT_NE(OS_NO_SOCKET, wake.socket);
  OsSocketSet set;
  os_socket_set_clear(&set);
  ASSERT_EQ(OS_OK, os_socket_set_add(&set, wake.socket));
  int ready = -1;
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, wake.socket + 1, 0, 1000, &ready));
  EXPECT_EQ(0, ready);

  // The wait is for a minute; the raise comes while it waits.
  std::thread raiser([&wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    os_wake_raise(&wake);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, wake.socket + 1, 60, 0, &ready));
  const double waited_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  raiser.join();
  EXPECT_EQ(1, ready);
  EXPECT_TRUE(os_socket_set_is_ready(&set, wake.socket));
  EXPECT_LT(waited_s, 30.0) << "the raise did not end the wait";
  // Raised once, it keeps every later wait short.
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, wake.socket + 1, 60, 0, &ready));
  EXPECT_EQ(1, ready);
  os_wake_raise(&wake);  // again: still one raised wake

  os_wake_close(&wake);
  EXPECT_EQ(OS_NO_SOCKET, wake.socket);
  EXPECT_EQ(OS_NO_SOCKET, wake.raiser);
  os_wake_raise(&wake);
  os_wake_close(&wake);
  os_wake_raise(nullptr);
}

TEST(OsSocketSet, HoldsAtMostTheLimit) {
  OsSocketSet set;
  os_socket_set_clear(&set);
  for (int i = 0; i < OS_SOCKET_SET_MAX; ++i) EXPECT_EQ(OS_OK, os_socket_set_add(&set, 100 + i));
  EXPECT_EQ(OS_FAILED, os_socket_set_add(&set, 5000));
  EXPECT_EQ(OS_FAILED, os_socket_set_add(&set, OS_NO_SOCKET));
  EXPECT_EQ(OS_SOCKET_SET_MAX, set.count);
}

#ifndef _WIN32
// select cannot hold descriptors of 1024 and above; the POSIX wait must.
TEST_F(OsSocket, WaitWorksWithDescriptorAbove1024) {
  const int high = 1500;
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    if (limit.rlim_max <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    raised.rlim_cur = high + 1;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) GTEST_SKIP() << "cannot raise descriptor limit";
  }
  uint16_t port = 0, sender_port = 0;
  int32_t low = bound("127.0.0.1", &port);
  int32_t sender = bound("127.0.0.1", &sender_port);
  ASSERT_EQ(high, dup2(low, high));
  os_socket_close(low);
  sockets_[0] = high;

  OsSocketSet set;
  os_socket_set_clear(&set);
  os_socket_set_add(&set, high);
  int ready = -1;
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, high + 1, 0, 1000, &ready));
  EXPECT_EQ(0, ready);
  int sent = 0;
  ASSERT_EQ(OS_OK, os_socket_sendto(sender, "hi", 2, loopback("127.0.0.1"), port, &sent));
  EXPECT_EQ(OS_OK, os_socket_wait_readable(&set, high + 1, 2, 0, &ready));
  EXPECT_EQ(1, ready);
  EXPECT_TRUE(os_socket_set_is_ready(&set, high));
  char buffer[4];
  int got = 0;
  EXPECT_EQ(OS_OK, os_socket_recv(high, buffer, sizeof buffer, &got));
  EXPECT_EQ(2, got);
}
#endif

}  // namespace
