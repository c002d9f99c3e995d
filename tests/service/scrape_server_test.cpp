// The scrape server over real loopback connections: kept-alive and
// pipelined requests, the deadlines that close a connection, and a stop that
// closes every connection whatever it holds.
#include "metrics/scrape_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using service::ScrapeLimits;
using service::ScrapeServer;

// A client connection; every read waits at most five seconds.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One whole answer (head and Content-Length bytes of body); empty when the
  // server closed the connection or sent nothing in time.
  std::string Answer() {
    for (;;) {
      const size_t end = taken_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t field = taken_.find("Content-Length: ");
        const size_t length = field < end ? std::stoul(taken_.substr(field + 16)) : 0;
        const bool head = last_sent_head_;
        const size_t whole = end + 4 + (head ? 0 : length);
        if (taken_.size() >= whole) {
          std::string answer = taken_.substr(0, whole);
          taken_.erase(0, whole);
          return answer;
        }
      }
      if (!Take()) return "";
    }
  }
  // Whether the server has closed the connection (within five seconds).
  bool Closed() {
    while (Take()) {
    }
    return ended_;
  }
  // Whether the connection is open now, without waiting.
  bool OpenNow() {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }
  void ExpectHeadAnswers(bool head) { last_sent_head_ = head; }

 private:
  bool Take() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    taken_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool ended_ = false;
  bool last_sent_head_ = false;
  std::string taken_;
};

const char kGet[] = "GET /metrics HTTP/1.1\r\nHost: n\r\n\r\n";

class ScrapeServerTest : public ::testing::Test {
 protected:
  void Start(const ScrapeLimits& limits = ScrapeLimits()) {
    int error = 0;
    server_ = ScrapeServer::Start(
        "127.0.0.1", 0, "/metrics",
        [this](std::string* page) {
          const int n = ++renders_;
          if (fail_) return false;
          *page = "scrapes_total " + std::to_string(n) + "\n";
          return true;
        },
        limits, &error);
    ASSERT_TRUE(server_) << strerror(error);
  }
  uint16_t port() const { return server_->port(); }

  std::unique_ptr<ScrapeServer> server_;
  std::atomic<int> renders_{0};
  std::atomic<bool> fail_{false};
};

TEST_F(ScrapeServerTest, AKeptConnectionIsAnsweredAgainAndPipelinedRequestsInOrder) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(kGet));
  std::string answer = client.Answer();
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\nscrapes_total 1\n"), std::string::npos) << answer;
  ASSERT_TRUE(client.Send(std::string(kGet) + "GET /other HTTP/1.1\r\n\r\n" + kGet));
  EXPECT_NE(client.Answer().find("scrapes_total 2\n"), std::string::npos);
  EXPECT_NE(client.Answer().find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
  EXPECT_NE(client.Answer().find("scrapes_total 3\n"), std::string::npos);
}

TEST_F(ScrapeServerTest, ConnectionCloseAFaultAndAFailedPageEndTheConnection) {
  Start();
  const struct {
    std::string request;
    bool fail;
    const char* status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", false, "HTTP/1.1 200 OK\r\n"},
      {"GET /metrics HTTP/1.0\r\n\r\n", false, "HTTP/1.1 200 OK\r\n"},
      {"BREW /metrics HTTP/1.1\r\n\r\n", false, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {kGet, true, "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const auto& c : cases) {
    fail_ = c.fail;
    Client client(port());
    ASSERT_TRUE(client.Send(c.request));
    const std::string answer = client.Answer();
    EXPECT_EQ(answer.compare(0, strlen(c.status), c.status), 0) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(client.Closed()) << c.request.substr(0, 40);
  }
}

TEST_F(ScrapeServerTest, AHeadAnswerHasTheLengthButNoBody) {
  Start();
  Client client(port());
  client.ExpectHeadAnswers(true);
  ASSERT_TRUE(client.Send("HEAD /metrics HTTP/1.1\r\n\r\n"));
  EXPECT_NE(client.Answer().find("Content-Length: 16\r\n"), std::string::npos);
  client.ExpectHeadAnswers(false);
  ASSERT_TRUE(client.Send(kGet));
  // Nothing of a body came after the HEAD answer: the next bytes are the
  // next answer's status line.
  EXPECT_EQ(client.Answer().compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0);
}

TEST_F(ScrapeServerTest, DeadlinesCloseSilentSlowAndIdleConnections) {
  ScrapeLimits limits;
  limits.request_s = 0.2;
  limits.idle_s = 0.4;
  Start(limits);
  Client silent(port());
  Client slow(port());
  ASSERT_TRUE(slow.Send("GET /metrics HTTP/1.1\r\n"));
  Client idle(port());
  ASSERT_TRUE(idle.Send(kGet));
  EXPECT_NE(idle.Answer().find("200 OK"), std::string::npos);
  EXPECT_TRUE(silent.Closed());
  EXPECT_TRUE(slow.Closed());
  EXPECT_TRUE(idle.Closed());
}

TEST_F(ScrapeServerTest, AConnectionBeyondTheMostPushesOutTheOneThatDidLeast) {
  ScrapeLimits limits;
  limits.most_connections = 4;
  Start(limits);
  Client kept(port());
  ASSERT_TRUE(kept.Send(kGet));
  EXPECT_NE(kept.Answer().find("200 OK"), std::string::npos);
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<Client>(port()));
  Client fresh(port());
  ASSERT_TRUE(fresh.Send(kGet));
  EXPECT_NE(fresh.Answer().find("200 OK"), std::string::npos);
  // The scraper's kept connection stays; of the silent ones the oldest went.
  ASSERT_TRUE(kept.Send(kGet));
  EXPECT_NE(kept.Answer().find("200 OK"), std::string::npos);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(silent[i]->Closed()) << i;
  for (int i = 8; i < 10; ++i) EXPECT_TRUE(silent[i]->OpenNow()) << i;
}

TEST_F(ScrapeServerTest, StoppingClosesEveryConnection) {
  Start();
  Client silent(port());
  Client kept(port());
  ASSERT_TRUE(kept.Send(kGet));
  EXPECT_NE(kept.Answer().find("200 OK"), std::string::npos);
  Client partial(port());
  ASSERT_TRUE(partial.Send("GET /metr"));
  server_.reset();
  EXPECT_TRUE(silent.Closed());
  EXPECT_TRUE(kept.Closed());
  EXPECT_TRUE(partial.Closed());
}

TEST_F(ScrapeServerTest, APortInUseIsRefusedWithItsReason) {
  Start();
  int error = 0;
  auto second = ScrapeServer::Start(
      "127.0.0.1", port(), "/metrics", [](std::string*) { return true; }, ScrapeLimits(), &error);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, EADDRINUSE);
}

}  // namespace
