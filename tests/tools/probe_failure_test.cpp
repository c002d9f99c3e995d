// Why xqos-probe got no node list, as its user reads it: every reason the
// engine gives is said in terms of the server the user named, and the
// program itself says it for a refused port, a silent server and an address
// that cannot be opened, on standard error and in its JSON.
#include "probe_failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace {

using tool_run::Join;
using tool_run::Quote;

TEST(ProbeFailure, EveryReasonNamesTheServerAndNoInternalStep) {
  // The three memory reasons are one to a user.
  const xqos_status reasons[] = {
      XQOS_ERR_HANDLE_MEMORY,
      XQOS_ERR_SERVER_ADDRESS,
      XQOS_ERR_SERVER_SILENT,
      XQOS_ERR_SERVER_REFUSED,
      XQOS_ERR_SEND,
      XQOS_ERR_SERVER_GARBLED,
      XQOS_ERR_NODE_ADDRESS,
      XQOS_ERR_CANCELLED,
      XQOS_ERR_SERVER_EMPTY,
      XQOS_ERR_SERVER_OVERSIZE,
      XQOS_OK,
  };
  std::set<std::string> seen;
  for (xqos_status reason : reasons) {
    SCOPED_TRACE(reason);
    const std::string text = xqos_probe::DescribeFailure(reason, "192.0.2.7", 4321);
    if (reason == XQOS_ERR_SERVER_ADDRESS) {
      EXPECT_NE(text.find("\"192.0.2.7\""), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("the QoS server 192.0.2.7:4321"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("xqos_"), std::string::npos) << text;
    EXPECT_EQ(text.find(" err"), std::string::npos) << text;
    EXPECT_TRUE(seen.insert(text).second) << "said for two reasons: " << text;
  }
  EXPECT_EQ(xqos_probe::DescribeFailure(XQOS_ERR_SERVER_SILENT, "127.0.0.1", 9),
            "no answer from the QoS server 127.0.0.1:9 after 3 attempts, 2 s each");
}

struct ProbeRun {
  int status = -1;
  std::string last_error_line;  // the last line on standard error
  std::string json_error;       // "error" of the JSON document on standard output
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProbeRun RunProbe(const std::string& server, uint16_t port) {
  const std::string work = test_support::ProgramFile("probe_failure_work");
  EXPECT_TRUE(test_support::MakeEmptyFolder(work));
  const std::string folder = test_support::NativePath(work);
  const std::string out = Join(folder, "out.jsonl");
  const std::string err = Join(folder, "err.txt");
  ProbeRun run;
  run.status = tool_run::Shell(Quote(tool_run::Program("xqos-probe")) + " --server " +
                               Quote(server) + " --port " + std::to_string(port) + " --json > " +
                               Quote(out) + " 2> " + Quote(err));
  std::string text = Slurp(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t start = text.find_last_of('\n');
  run.last_error_line = start == std::string::npos ? text : text.substr(start + 1);
  if (!run.last_error_line.empty() && run.last_error_line.back() == '\r') {
    run.last_error_line.pop_back();
  }
  for (const nlohmann::json& line : tool_run::ReadJsonLines(out)) {
    if (line.contains("error")) run.json_error = line["error"].get<std::string>();
  }
  return run;
}

// A server that answers every datagram at once with `answer`, until the
// test ends it.
class AnsweringServer {
 public:
  explicit AnsweringServer(std::vector<unsigned char> answer)
      : socket_("127.0.0.1"), answer_(std::move(answer)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~AnsweringServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return socket_.port; }

 private:
  void Serve() {
    std::vector<unsigned char> request(65536);
    while (!stop_) {
      OsSocketSet set;
      os_socket_set_clear(&set);
      os_socket_set_add(&set, socket_.socket);
      int ready = 0;
      if (os_socket_wait_readable(&set, socket_.socket + 1, 0, 20000, &ready) != OS_OK ||
          ready < 1) {
        continue;
      }
      uint32_t from = 0;
      uint16_t from_port = 0;
      int got = 0;
      if (os_socket_recvfrom(socket_.socket, request.data(), static_cast<int>(request.size()),
                             &from, &from_port, &got) != OS_OK) {
        continue;
      }
      int sent = 0;
      static_cast<void>(os_socket_sendto(socket_.socket, answer_.data(),
                                         static_cast<int>(answer_.size()), from, from_port, &sent));
    }
  }

  loopback::BoundSocket socket_;
  std::vector<unsigned char> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ProbeProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(os_sockets_start(), OS_OK); }
  void TearDown() override { os_sockets_stop(); }
};

TEST_F(ProbeProgram, SaysWhatHappenedWithTheServer) {
  const uint16_t unused = loopback::UnusedPort("127.0.0.1");
  loopback::BoundSocket silent("127.0.0.1");  // bound, never answers
  ASSERT_NE(silent.socket, -1);
  const std::string at_unused = "the QoS server 127.0.0.1:" + std::to_string(unused);
  const std::string at_silent = "the QoS server 127.0.0.1:" + std::to_string(silent.port);
  const std::string refused = at_unused + " refused the request: nothing listens on that port";
  const std::string no_answer = "no answer from " + at_unused + " after 3 attempts, 2 s each";
#if defined(_WIN32)
  // Wine does not always report the ICMP port unreachable: the server is
  // silent then.
  const std::set<std::string> closed_port = {refused, no_answer};
#else
  const std::set<std::string> closed_port = {refused};
#endif
  struct Case {
    std::string server;
    uint16_t port;
    std::set<std::string> said;  // what may be said
  };
  std::vector<Case> cases = {
      {"127.0.0.1", unused, closed_port},
      {"127.0.0.1", silent.port, {"no answer from " + at_silent + " after 3 attempts, 2 s each"}},
      {"999.0.0.1",
       9,
       {"the QoS server's address \"999.0.0.1\" cannot be opened: give a dotted IPv4 address or "
        "a name that resolves"}},
  };
  // Answered at once, but with no QoS reply: the reason is what came.
  AnsweringServer empty({});
  AnsweringServer oversize(std::vector<unsigned char>(25000, 0x75));
  for (const AnsweringServer* server : {&empty, &oversize}) {
    ASSERT_NE(server->port(), 0);
  }
  const std::string at_empty = "the QoS server 127.0.0.1:" + std::to_string(empty.port());
  const std::string at_oversize = "the QoS server 127.0.0.1:" + std::to_string(oversize.port());
  cases.push_back({"127.0.0.1",
                   empty.port(),
                   {at_empty + " answered with an empty datagram, which is no QoS reply"}});
  cases.push_back({"127.0.0.1",
                   oversize.port(),
                   {at_oversize + " answered with a datagram longer than any QoS reply"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + ":" + std::to_string(c.port));
    const ProbeRun run = RunProbe(c.server, c.port);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(c.said.count(run.json_error), 1u) << run.json_error;
    EXPECT_EQ("xqos-probe: " + run.json_error, run.last_error_line);
  }
}

}  // namespace
