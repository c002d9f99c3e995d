#include "net/endpoint.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "fd_census.h"
#include "loopback.h"
#include "net/timed_io.h"
#include "os/os_host.h"
#include "support/resolver_trap.h"

namespace {

// One text with the expected split. The parameters are in the order of the text, and the fields
// after the result count only when it is 0.
struct UrlCase {
  std::string text;
  int result;
  std::string scheme;
  std::string address;
  std::vector<std::pair<std::string, std::string>> params;
};

std::vector<UrlCase> UrlCases() {
  // Each pair stands on both sides of a length limit: the shorter text is the longest one
  // accepted, and one more character makes the whole parse fail.
  const std::string s15(15, 's'), s16(16, 's');
  const std::string a127(127, 'a'), a128(128, 'a');
  const std::string k31(31, 'k'), k32(32, 'k');
  const std::string v255(255, 'v'), v256(256, 'v');
  std::string sixteen, seventeen;
  std::vector<std::pair<std::string, std::string>> sixteen_params;
  // Builds "p0=0&p1=1" and so on up to p15. Sixteen parameters still fit; the seventeenth fails
  // the whole text instead of being dropped.
  for (int i = 0; i < 16; ++i) {
    sixteen += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
    sixteen_params.emplace_back("p" + std::to_string(i), std::to_string(i));
  }
  seventeen = sixteen + "&p16=16";
  return {
      {"udp://10.0.0.1:8000", 0, "udp", "10.0.0.1:8000", {}},
      {"10.0.0.1:8000", 0, "tcp", "10.0.0.1:8000", {}},
      {"", 0, "tcp", "", {}},
      {"udp://", 0, "udp", "", {}},
      {"udp:/h", 0, "tcp", "udp:/h", {}},
      {"a://b://c", 0, "a", "b://c", {}},
      {"://h", -1, "", "", {}},
      {s15 + "://h", 0, s15, "h", {}},
      {s16 + "://h", -1, "", "", {}},
      {"udp://" + a127, 0, "udp", a127, {}},
      {"udp://" + a128, -1, "", "", {}},
      {"udp://" + a127 + "?x=1", 0, "udp", a127, {{"x", "1"}}},
      {"udp://h?a=1&b", 0, "udp", "h", {{"a", "1"}, {"b", ""}}},
      {"udp://h?a=1&&b=2", 0, "udp", "h", {{"a", "1"}}},
      {"udp://h?", 0, "udp", "h", {}},
      {"udp://h?a=1&", 0, "udp", "h", {{"a", "1"}}},
      {"udp://h?=v", 0, "udp", "h", {{"", "v"}}},
      {"udp://h?a=b=c", 0, "udp", "h", {{"a", "b=c"}}},
      {"udp://h?x=1?y=2", 0, "udp", "h", {{"x", "1?y=2"}}},
      {"udp://h:5?a", 0, "udp", "h:5", {{"a", ""}}},
      {"udp://h?" + k31 + "=" + v255, 0, "udp", "h", {{k31, v255}}},
      {"udp://h?" + k32 + "=1", -1, "", "", {}},
      {"udp://h?k=" + v256, -1, "", "", {}},
      {"udp://h?" + k32, -1, "", "", {}},
      {"udp://h?" + sixteen, 0, "udp", "h", sixteen_params},
      {"udp://h?" + seventeen, -1, "", "", {}},
      // Parsing stops at an empty segment, so what follows is never looked at.
      {"udp://h?a=1&&" + k32, 0, "udp", "h", {{"a", "1"}}},
  };
}

TEST(ParseEndpointUrl, TableOfTexts) {
  for (const UrlCase& c : UrlCases()) {
    SCOPED_TRACE(c.text);
    EndpointUrl url;
    // The non-zero fill makes sure that the count and the ends of the texts come from the parser
    // and not from memory that happened to be zero.
    memset(&url, 0x5A, sizeof(url));
    ASSERT_EQ(ParseEndpointUrl(c.text.c_str(), &url), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.address, c.address);
    ASSERT_EQ(url.param_count, static_cast<int32_t>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(url.params[i].key, c.params[i].first);
      EXPECT_EQ(url.params[i].value, c.params[i].second);
    }
  }
}

TEST(FindScheme, ExactNamesInTableOrder) {
  const std::pair<const char*, int> cases[] = {
      {"tcp", SCHEME_TCP},
      {"udp", SCHEME_UDP},
      {"unix", SCHEME_UNIX},
      {"pipe", SCHEME_PIPE},
      {"file", SCHEME_FILE},
      {"shm", SCHEME_SHM},
      {"xhttp", SCHEME_XHTTP},
      {"UDP", 0},
      {"Udp", 0},
      {"ud", 0},
      {"udpx", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const SchemeEntry* entry = FindScheme(c.first);
    // A 0 in the table means that no entry is expected, which covers other letter case, a prefix
    // and a longer name.
    if (c.second == 0) {
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->id, c.second);
    }
  }
  EXPECT_EQ(FindScheme(nullptr), nullptr);
}

// Only the characters are judged, not the shape of an address, so an empty text and "...9" pass
// here. Rejecting a bad number is left to the conversion, as the ":5" and "1..2:5" rows of the
// next table show.
TEST(IsDottedNumber, DigitsAndDotsOnly) {
  EXPECT_EQ(IsDottedNumber(""), 1);
  EXPECT_EQ(IsDottedNumber("127.0.0.1"), 1);
  EXPECT_EQ(IsDottedNumber("...9"), 1);
  EXPECT_EQ(IsDottedNumber("1a"), 0);
  EXPECT_EQ(IsDottedNumber("-1"), 0);
  EXPECT_EQ(IsDottedNumber("localhost"), 0);
  EXPECT_EQ(IsDottedNumber("1.2.3.4 "), 0);
}

struct HostPortCase {
  std::string text;
  int result;
  const char* address;
  int port;
};

TEST(ParseHostPort, TableOfTexts) {
  // The port is read up to the first character that is no digit and cut to 16 bits: 70000 - 65536
  // gives 4464, 65536 gives 0 and -1 gives 65535. A missing or unreadable port is 0 and no error;
  // only a bad address fails.
  const HostPortCase cases[] = {
      {"10.0.0.1:8000", 0, "10.0.0.1", 8000},
      {"127.0.0.1:70000", 0, "127.0.0.1", 4464},
      {"127.0.0.1", 0, "127.0.0.1", 0},
      {"127.0.0.1:", 0, "127.0.0.1", 0},
      {"127.0.0.1:abc", 0, "127.0.0.1", 0},
      {"127.0.0.1:12ab", 0, "127.0.0.1", 12},
      {"127.0.0.1: 42", 0, "127.0.0.1", 42},
      {"127.0.0.1:-1", 0, "127.0.0.1", 65535},
      {"127.0.0.1:65536", 0, "127.0.0.1", 0},
      {"127.0.0.1:1:2", 0, "127.0.0.1", 1},
      // The short forms of the dotted conversion: a.b.c and a.b.
      {"1.2.3:5", 0, "1.2.0.3", 5},
      {"127.1:5", 0, "127.0.0.1", 5},
      // The literal broadcast text is a valid conversion and stays one.
      {"255.255.255.255:1", 0, "255.255.255.255", 1},
      // Digits and dots the conversion rejects fail instead of reading as
      // 255.255.255.255.
      {"999.0.0.1:5", -1, nullptr, 0},
      {"1.2.3.4.5:5", -1, nullptr, 0},
      {"1..2:5", -1, nullptr, 0},
      {":5", -1, nullptr, 0},
      {"", -1, nullptr, 0},
      {std::string(128, '1') + ":5", -1, nullptr, 0},
  };
  for (const HostPortCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from values no row expects, so a port of 0 has to be written by the call.
    EndpointAddress out = {0x11111111u, 0x2222};
    ASSERT_EQ(ParseHostPort(c.text.c_str(), &out), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(out.address, loopback::Address(c.address));
    // The port comes back in network order and is turned round before it is compared.
    EXPECT_EQ(loopback::HostPort(out.port), c.port);
  }
}

class OpenEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { started_ = StartSockets(); }
  void TearDown() override {
    // Stops the socket layer only after a successful start, so the two calls stay paired.
    if (started_ == 1) StopSockets();
  }
  int started_ = 0;
};

TEST_F(OpenEndpointTest, UdpSocketIsConnectedAndNonBlocking) {
  ASSERT_EQ(started_, 1);
  // The QoS server's address and a relay node's address of its own. Wine
  // binds a socket meant for 127.0.0.2 to every address and sends from
  // 127.0.0.1, so there only the first is looked at.
#if defined(_WIN32)
  const char* const peer_addresses[] = {"127.0.0.1"};
#else
  const char* const peer_addresses[] = {"127.0.0.1", "127.0.0.2"};
#endif
  for (const char* peer_address : peer_addresses) {
    SCOPED_TRACE(peer_address);
    loopback::BoundSocket peer(peer_address);
    ASSERT_NE(peer.socket, -1);
    // Parameters after the address change nothing about the socket.
    for (const std::string& text : {peer.Url(), peer.Url() + "?a=1&b"}) {
      SCOPED_TRACE(text);
      int32_t socket = OpenEndpoint(text.c_str());
      ASSERT_NE(socket, -1);
      char buffer[64] = {};
      // A blocking socket would hang the test here, as the peer has sent nothing yet.
      EXPECT_EQ(ReceiveNow(socket, buffer, sizeof(buffer)), 0);  // nothing waiting, no wait
      EXPECT_EQ(SendNow(socket, "ping", 4), 4);

      OsSocketSet set;
      os_socket_set_clear(&set);
      os_socket_set_add(&set, peer.socket);
      int ready = 0;
      // The wait gives the datagram time to arrive. The second argument is the highest descriptor
      // plus one, as select expects.
      ASSERT_EQ(os_socket_wait_readable(&set, peer.socket + 1, 2, 0, &ready), OS_OK);
      ASSERT_EQ(ready, 1);
      uint32_t from = 0;
      uint16_t from_port = 0;
      int got = 0;
      // The sender's address and port are kept because the endpoint's own port was picked by the
      // system, and the reply must go back to it.
      ASSERT_EQ(os_socket_recvfrom(peer.socket, buffer, sizeof(buffer), &from, &from_port, &got),
                OS_OK);
      EXPECT_EQ(std::string(buffer, got), "ping");
      // The reply reaches the endpoint socket: it is connected to the peer.
      ASSERT_EQ(os_socket_sendto(peer.socket, "pong", 4, from, from_port, &got), OS_OK);
      // Clearing takes the peer's socket out, so the next wait looks at the endpoint alone.
      os_socket_set_clear(&set);
      os_socket_set_add(&set, socket);
      ASSERT_EQ(os_socket_wait_readable(&set, socket + 1, 2, 0, &ready), OS_OK);
      ASSERT_EQ(ready, 1);
      EXPECT_EQ(ReceiveNow(socket, buffer, sizeof(buffer)), 4);
      EXPECT_EQ(std::string(buffer, 4), "pong");
      CloseEndpoint(socket);
    }
  }
}

TEST_F(OpenEndpointTest, EveryFailureLeavesNoSocketOpen) {
  // Opening a udp endpoint needs no listener, so the failures of the udp rows come from their
  // texts and not from the silent port.
  const uint16_t port = loopback::UnusedPort("127.0.0.1");
  const std::string p = std::to_string(port);
  const std::string texts[] = {
      "udp://999.0.0.1:" + p,
      "udp://1.2.3.4.5:" + p,
      "udp://:" + p,
      "udp://",
      "UDP://127.0.0.1:" + p,
      "unix://127.0.0.1:" + p,
      "pipe://x",
      "file://x",
      "shm://x",
      "xhttp://127.0.0.1:" + p,
      std::string(15, 's') + "://127.0.0.1:" + p,
      std::string(16, 's') + "://127.0.0.1:" + p,
      "://127.0.0.1:" + p,
      "udp://" + std::string(128, '1'),
      "udp://127.0.0.1:" + p + "?" + std::string(32, 'k') + "=1",
      "udp://127.0.0.1:" + p + "?k=" + std::string(256, 'v'),
  };
  // Taken after the port probe has closed its socket, so that only the opens below can change the
  // set.
  const auto before = fd_census::Take();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(OpenEndpoint(text.c_str()), -1);
  }
  EXPECT_EQ(OpenEndpoint(nullptr), -1);
  // Without a census both sets would be empty and equal, which would prove nothing.
  if (fd_census::Available()) {
    EXPECT_EQ(fd_census::Take(), before);
  }
}

TEST_F(OpenEndpointTest, TcpWithoutListenerFailsAndClosesItsSocket) {
  const uint16_t port = loopback::UnusedPort("127.0.0.1");
  const auto before = fd_census::Take();
  // A text without a scheme is a tcp endpoint.
  for (const std::string& text :
       {"tcp://127.0.0.1:" + std::to_string(port), "127.0.0.1:" + std::to_string(port)}) {
    SCOPED_TRACE(text);
    int32_t socket = OpenEndpoint(text.c_str());
    // Nothing listens, so the connect is refused or still under way when it
    // is looked at; either way the open fails.
    if (socket != -1) CloseEndpoint(socket);
    // Checked after the close above, so an unexpected success is reported here and does not also
    // upset the census.
    EXPECT_EQ(socket, -1);
  }
  if (fd_census::Available()) {
    EXPECT_EQ(fd_census::Take(), before);
  }
}

// A cancel request that counts how often it is asked; it answers `stop`, or
// true once the trap's resolver has the query when `after_query` is set.
struct CountingCancel {
  int asked = 0;
  bool stop = false;
  bool after_query = false;
  resolver_trap::Resolver resolver;

  static bool Requested(const void* context) {
    CountingCancel* self = static_cast<CountingCancel*>(const_cast<void*>(context));
    ++self->asked;
    if (self->after_query && !self->stop) self->stop = self->resolver.NextQuery(0);
    return self->stop;
  }
  EndpointCancel Cancel() { return EndpointCancel{Requested, this}; }
};

TEST_F(OpenEndpointTest, CancelStopsOnlyTheResolveOfAName) {
  loopback::BoundSocket peer("127.0.0.1");
  ASSERT_NE(peer.socket, -1);
  const std::string port = std::to_string(peer.port);
  struct Case {
    std::string text;
    bool stop;
    bool opens;
    bool asked;  // whether the cancel request was looked at
  };
  const Case cases[] = {
      {"udp://localhost:" + port, true, false, true},
      {"udp://localhost:" + port, false, true, true},
      // A dotted address needs no resolver, so there is nothing to stop.
      {"udp://127.0.0.1:" + port, true, true, false},
  };
  const auto before = fd_census::Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.stop ? " cancelled" : ""));
    CountingCancel cancel;
    cancel.stop = c.stop;
    const EndpointCancel request = cancel.Cancel();
    const int32_t socket = OpenEndpoint(c.text.c_str(), &request);
    EXPECT_EQ(socket != -1, c.opens);
    EXPECT_EQ(cancel.asked > 0, c.asked);
    if (socket != -1) CloseEndpoint(socket);
  }
  if (fd_census::Available()) {
    EXPECT_EQ(fd_census::Take(), before);
  }
}

TEST_F(OpenEndpointTest, ResolverTrapCancelEndsAResolveThatIsNeverAnswered) {
  if (resolver_trap::Name().empty()) GTEST_SKIP() << resolver_trap::SkipReason();
  // What the first look-up starts for the whole process (a sanitizer's
  // thread, the platform's look-up threads) is in the counts.
  loopback::BoundSocket peer("127.0.0.1");
  const std::string local = "udp://localhost:" + std::to_string(peer.port);
  const int32_t warm = OpenEndpoint(local.c_str());
  ASSERT_NE(warm, -1);
  CloseEndpoint(warm);
  const int threads = resolver_trap::ThreadCount();
  const int handles = resolver_trap::HandleCount();
  CountingCancel cancel;
  cancel.after_query = true;
  cancel.resolver.SkipQueries();
  const EndpointCancel request = cancel.Cancel();
  const std::string text = "udp://" + resolver_trap::Name() + ":9";
  EXPECT_EQ(OpenEndpoint(text.c_str(), &request), -1);
  EXPECT_TRUE(cancel.stop) << "the open ended before the resolver had the query";
  // It returned while the resolver still waited: the look-up was given up.
  EXPECT_EQ(1, os_resolve_abandoned());
  // Freed once the resolver gives up, and nothing of it is left.
  const uint64_t limit = os_monotonic_us() + (resolver_trap::kResolverWaitMs + 5000) * 1000ull;
  while (os_resolve_abandoned() != 0 && os_monotonic_us() < limit) os_sleep_ms(20);
  EXPECT_EQ(0, os_resolve_abandoned());
  EXPECT_TRUE(resolver_trap::WaitForCountsAtMost(threads, handles, 5000));
}

}  // namespace
