// Request heads as the scrape server reads them: where a head ends, what is
// answered, and whether the connection stays for the next request.
#include "metrics/scrape_request.h"

#include <gtest/gtest.h>

namespace {

using service::MakeAnswer;
using service::ReadRequestHead;
using service::RequestHead;

struct HeadCase {
  std::string in;
  size_t rest;  // bytes of `in` after the head
  int status;
  bool keep_alive;
  bool head_only;
};

TEST(ScrapeRequest, ReadsEachHead) {
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: n\r\n\r\n";
  const HeadCase cases[] = {
      {get, 0, 200, true, false},
      {"GET /metrics?name[]=up HTTP/1.1\r\n\r\n", 0, 200, true, false},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", 0, 200, true, true},
      {"GET /metrics HTTP/1.0\r\n\r\n", 0, 200, false, false},
      {"GET /metrics HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 0, 200, true, false},
      {"GET /metrics HTTP/1.1\r\nconnection: TE, close\r\n\r\n", 0, 200, false, false},
      {"GET /metrics HTTP/1.1\n\n", 0, 200, true, false},
      {"\r\nGET /metrics HTTP/1.1\r\n\r\n", 0, 200, true, false},
      {get + "GET /other HTTP/1.1\r\n\r\n", 23, 200, true, false},
      {"GET / HTTP/1.1\r\n\r\n", 0, 404, true, false},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", 0, 404, true, false},
      // A body is never read, so the connection ends after the answer.
      {"GET /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 3, 200, false, false},
      {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 0, 200, false, false},
      {"POST /metrics HTTP/1.1\r\n\r\n", 0, 405, false, false},
      {"GET /metrics HTTP/2.0\r\n\r\n", 0, 505, false, false},
      {"GET /metrics\r\n\r\n", 0, 400, false, false},
      {"GET  /metrics HTTP/1.1\r\n\r\n", 0, 400, false, false},
      {"GET /metrics HTTP/1.1\r\nno colon here\r\n\r\n", 0, 400, false, false},
      {"GET /metrics HTTP/1.1\r\n: empty name\r\n\r\n", 0, 400, false, false},
  };
  for (const HeadCase& c : cases) {
    const RequestHead head = ReadRequestHead(c.in, "/metrics", 8192);
    EXPECT_EQ(head.length, c.in.size() - c.rest) << c.in;
    EXPECT_EQ(head.status, c.status) << c.in;
    EXPECT_EQ(head.keep_alive, c.keep_alive) << c.in;
    EXPECT_EQ(head.head_only, c.head_only) << c.in;
  }
}

TEST(ScrapeRequest, WaitsForTheBlankLineButNotBeyondTheLongestHead) {
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: n\r\n\r\n";
  for (size_t cut = 0; cut < get.size(); ++cut) {
    EXPECT_EQ(ReadRequestHead(get.substr(0, cut), "/metrics", 8192).length, 0u) << cut;
  }
  // A head of exactly the longest length is read; one byte more is 431,
  // whether its blank line came or not.
  EXPECT_EQ(ReadRequestHead(get, "/metrics", get.size()).status, 200);
  const RequestHead over = ReadRequestHead(get, "/metrics", get.size() - 1);
  EXPECT_EQ(over.status, 431);
  EXPECT_FALSE(over.keep_alive);
  const std::string endless = "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a');
  const RequestHead long_head = ReadRequestHead(endless, "/metrics", 8192);
  EXPECT_EQ(long_head.status, 431);
  EXPECT_EQ(long_head.length, endless.size());
}

TEST(ScrapeRequest, AnswersCarryTheirLengthAndWhetherTheConnectionStays) {
  RequestHead head;
  head.status = 200;
  head.keep_alive = true;
  EXPECT_EQ(MakeAnswer(head, "up 1\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
            "Content-Length: 5\r\nConnection: keep-alive\r\n\r\nup 1\n");
  head.head_only = true;
  EXPECT_EQ(MakeAnswer(head, "up 1\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
            "Content-Length: 5\r\nConnection: keep-alive\r\n\r\n");
  head = RequestHead();
  head.status = 405;
  EXPECT_EQ(MakeAnswer(head, "up 1\n"),
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 19\r\nAllow: GET, HEAD\r\nConnection: close\r\n\r\n"
            "Method Not Allowed\n");
}

}  // namespace
