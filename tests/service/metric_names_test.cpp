// The series both programs put on their boards, read as a scrape reads them:
// one case convention for label values, only the datagrams a program can
// send counted as sent, and the watch's own failures apart from the
// requests the server answers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "metrics/metrics_board.h"
#include "qos-node/node_handler.h"
#include "qos-server/node_watch.h"
#include "qos-server/server_handler.h"
#include "report/report_queue.h"
#include "report/report_writer.h"

namespace {

class NullStore : public service::ReportStore {
 public:
  service::StoreResult Open() override { return {}; }
  service::StoreResult WriteBatch(const service::ReportBatch&) override { return {}; }
  service::StoreResult Flush() override { return {}; }
  void Close() override {}
};

// Every counter and gauge series on the board: family -> label sets.
std::map<std::string, std::set<service::MetricLabels>> Series(const service::MetricsBoard& board) {
  std::map<std::string, std::set<service::MetricLabels>> out;
  for (const service::MetricFamilyView& family : board.Snapshot()) {
    for (const service::CounterSeries* series : family.counters) {
      out[family.name].insert(series->labels);
    }
    for (const service::GaugeSeries* series : family.gauges) {
      out[family.name].insert(series->labels);
    }
  }
  return out;
}

bool LowerSnakeCase(const std::string& text) {
  if (text.empty() || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The node's and the server's boards, as each program makes them.
struct Boards {
  Boards()
      : queue(10, 1 << 20),
        writer(&queue, &store, service::WriterSettings(), &node, "qos_node"),
        node_shared(qos_node::ReplySettings(), &queue, &writer, &node, 10),
        watch("127.0.0.1", &server),
        server_shared(qos_server::ServerSettings(), &watch, &server) {
    watch.SetNodes({{"127.0.0.2", 7001}}, 1.0);
  }
  service::MetricsBoard node;
  service::MetricsBoard server;
  NullStore store;
  service::ReportQueue queue;
  service::ReportWriter writer;
  qos_node::NodeShared node_shared;
  qos_server::NodeWatch watch;
  qos_server::ServerShared server_shared;
};

TEST(MetricNames, EveryCommandCodeAndReasonIsLowerSnakeCase) {
  Boards boards;
  for (const service::MetricsBoard* board : {&boards.node, &boards.server}) {
    for (const auto& family : Series(*board)) {
      for (const service::MetricLabels& labels : family.second) {
        for (const auto& label : labels) {
          if (label.first == "node" || label.first == "version") continue;  // addresses, versions
          EXPECT_TRUE(LowerSnakeCase(label.second))
              << family.first << "{" << label.first << "=\"" << label.second << "\"}";
        }
      }
    }
  }
  EXPECT_EQ(
      Series(boards.node)["qos_node_decode_failures_total"].count({{"code", "schema_err_version"}}),
      1u);
}

TEST(MetricNames, OnlyWhatAProgramSendsIsCountedAsSent) {
  Boards boards;
  using Labels = std::set<service::MetricLabels>;
  EXPECT_EQ(Series(boards.node)["qos_node_datagrams_sent_total"],
            (Labels{{{"command", "qos_get_res"}}}));
  std::map<std::string, Labels> server = Series(boards.server);
  EXPECT_EQ(server["qos_server_datagrams_sent_total"], (Labels{{{"command", "qos_get_res"}}}));
  EXPECT_EQ(server["qos_server_watch_datagrams_sent_total"],
            (Labels{{{"command", "qos_get_req"}}}));
  // What a client may send still counts by every command when received.
  EXPECT_EQ(server["qos_server_watch_datagrams_received_total"].size(), 6u);
}

TEST(MetricNames, TheWatchsFailedQueriesHaveAFamilyOfTheirOwn) {
  Boards boards;
  std::map<std::string, std::set<service::MetricLabels>> server = Series(boards.server);
  EXPECT_EQ(server.count("qos_server_watch_requests_unanswered_total"), 0u);
  // The watch's socket runs on the datagram loop, which reads the kernel's drops.
  EXPECT_EQ(server.count("qos_server_watch_receive_buffer_drops_total"), 1u);
  EXPECT_EQ(server["qos_server_node_queries_failed_total"],
            (std::set<service::MetricLabels>{{{"reason", "not_sent"}}, {{"reason", "no_answer"}}}));
  // The requests the server answers keep every reason.
  EXPECT_EQ(server["qos_server_requests_unanswered_total"].size(), 5u);
}

}  // namespace
