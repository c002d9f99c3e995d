// qos-sim run as a program: the test sends it datagrams on loopback (a
// discovery, a node query, one that does not decode, one longer than any
// packet, a report that ends the run) and reads its JSON lines: each carries
// its time, every reply is a "sent" event, every bad datagram is shown with
// its size and bytes, and the run ends with one summary per node.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback.h"
#include "os/os.h"
#include "os/os_host.h"
#include "schema/qos_cs.h"
#include "sim_events.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using tool_run::Join;
using tool_run::Quote;

// Builds the bytes of one packet as a client would send it. The sequence number is what the tests
// later use to match an event to the datagram that caused it.
std::vector<unsigned char> Encode(uint16_t cmd, uint32_t seq) {
  std::unique_ptr<QOSCSPkg> pkg(new QOSCSPkg());
  pkg->Head.Magic = QOS_CS_MAGIC;
  pkg->Head.Cmd = cmd;
  pkg->Head.ProtoVer = 10;
  pkg->Head.Seq = seq;
  // Only a query gets this flag; a report is sent with its body as constructed.
  if (cmd == QOS_GET_REQ) pkg->Body.QOSGetReq.QosResFlag = QOS_RESFLAG_GAMESVR_LIST;
  std::vector<unsigned char> bytes(sizeof(QOSCSPkg));
  // The size goes in as the room available and comes out as the length written, which is why the
  // vector is cut to wire.size after the call.
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  const schema_buffer host = {pkg.get(), static_cast<int32_t>(sizeof(QOSCSPkg))};
  EXPECT_EQ(schema_encode(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &wire, &host, 0), 0);
  bytes.resize(static_cast<size_t>(wire.size));
  return bytes;
}

// Runs qos-sim in a second thread and talks to it from one loopback socket. A test calls Start
// first, since that learns the ports, then sends its datagrams with a report last, and calls
// Finish to get the complete log.
class QosSimEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(os_sockets_start(), OS_OK);
    socket_ = os_socket_open(OS_SOCKET_DATAGRAM);
    ASSERT_NE(socket_, -1);
    ASSERT_EQ(os_inet_addr("127.0.0.1", &loopback_), OS_OK);
    // Port 0 lets the system choose a free port, so runs do not collide. The test asks for the
    // number later, when it checks where replies went.
    ASSERT_EQ(os_socket_bind(socket_, loopback_, 0), OS_OK);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT never reaches Finish. The thread must still be joined,
    // because destroying a joinable std::thread ends the whole program; the time limit given to
    // qos-sim bounds the wait.
    if (simulator_.joinable()) simulator_.join();
    os_socket_close(socket_);
    os_sockets_stop();
  }

  // Starts qos-sim with one node; true once its ready line names the ports.
  bool Start(const std::string& name, const std::string& arguments) {
    work_ = Join(Join(tool_run::BinDirectory(), "qos_sim_work"), name);
    // A log left from an earlier run would hold an old ready line with ports that are no longer in
    // use, so the folder is emptied before the program starts.
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
    log_ = Join(work_, "qos-sim.jsonl");
    std::string command = Quote(tool_run::Program("qos-sim"));
#if defined(_WIN32)
    // Under wine the node shares the server's address (see qos-sim --help).
    command += " --alias-nodes";
#endif
    command += " " + arguments + " --time-limit 30 > " + Quote(log_) + " 2> " +
               Quote(Join(work_, "qos-sim.err"));
    // Shell blocks until qos-sim ends, hence the thread. The command is captured by copy because
    // Start returns while the thread may still be using it.
    simulator_ = std::thread([command] { (void)tool_run::Shell(command); });
    // Up to 1000 polls with a pause of 20 ms, so at least 20 s before giving up. Each poll reads
    // the log from its beginning, and a half-written last line is skipped until it is complete.
    for (int waited = 0; waited < 20000; waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const json& line : tool_run::ReadJsonLines(log_)) {
        if (line.value("event", "") != "ready") continue;
        server_port_ = line["server"]["port"].get<uint16_t>();
        for (const json& node : line["nodes"]) {
          uint32_t address = 0;
          if (os_inet_addr(node["address"].get<std::string>().c_str(), &address) != OS_OK) {
            return false;
          }
          // Addresses and ports are added in pairs, in the order of the ready line, so index i
          // means the same node in both vectors.
          node_addresses_.push_back(address);
          node_ports_.push_back(node["port"].get<uint16_t>());
        }
        return true;
      }
    }
    return false;
  }

  void SendTo(uint32_t address, uint16_t port, const std::vector<unsigned char>& bytes) {
    int sent = 0;
    // A failed ASSERT here leaves only this helper, not the test that called it; the test is
    // marked as failed but goes on.
    ASSERT_EQ(os_socket_sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), address,
                               loopback::NetworkPort(port), &sent),
              OS_OK);
  }
  void ToServer(const std::vector<unsigned char>& bytes) { SendTo(loopback_, server_port_, bytes); }
  void ToNode(size_t i, const std::vector<unsigned char>& bytes) {
    // There is no range check on i, so a test asserts the number of nodes before it sends to one.
    SendTo(node_addresses_[i], node_ports_[i], bytes);
  }

  // Waits up to 5 s for one datagram; its length, or -1.
  int ReceiveOne() {
    std::vector<unsigned char> buffer(sizeof(QOSCSPkg));
    OsSocketSet set;
    os_socket_set_clear(&set);
    os_socket_set_add(&set, socket_);
    int ready = 0;
    // The second argument is the highest socket number plus one, as select wants it. A wait that
    // times out can still succeed with nothing ready, so both the result and the count are
    // checked.
    if (os_socket_wait_readable(&set, socket_ + 1, 5, 0, &ready) != OS_OK || ready < 1) return -1;
    uint32_t from = 0;
    uint16_t from_port = 0;
    int got = 0;
    if (os_socket_recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()), &from,
                           &from_port, &got) != OS_OK) {
      return -1;
    }
    return got;
  }

  std::vector<json> Finish() {
    // Joining first guarantees that the program has ended and its log is whole. Afterwards the
    // thread is no longer joinable, so TearDown does not join it again.
    simulator_.join();
    return tool_run::ReadJsonLines(log_);
  }

  static std::vector<json> Events(const std::vector<json>& lines, const std::string& event) {
    std::vector<json> out;
    for (const json& line : lines) {
      // The default \"\" keeps a line without an \"event\" member from being an error; it just
      // does not match. The order of the log is kept, and the tests rely on it when they index the
      // result.
      if (line.value("event", "") == event) out.push_back(line);
    }
    return out;
  }

  int32_t socket_ = -1;
  uint32_t loopback_ = 0;
  std::thread simulator_;
  std::string work_, log_;
  uint16_t server_port_ = 0;
  std::vector<uint32_t> node_addresses_;
  std::vector<uint16_t> node_ports_;
};

TEST_F(QosSimEvents, RepliesBadDatagramsAndTheSummaryAreAllShown) {
  ASSERT_TRUE(Start("events", "--node address=127.0.0.2,score=40 --exit-after-reports 1"));
  ASSERT_EQ(node_ports_.size(), 1u);
  ToServer(Encode(QOS_GET_REQ, 1001));
  EXPECT_GT(ReceiveOne(), 16);
  ToNode(0, Encode(QOS_GET_REQ, 2002));
  EXPECT_GT(ReceiveOne(), 16);
  const std::vector<unsigned char> garbage = {0x75, 0x72, 0x00, 0x10, 0xAB};
  ToServer(garbage);
  std::vector<unsigned char> oversized(30000);
  for (size_t i = 0; i < oversized.size(); ++i) oversized[i] = static_cast<unsigned char>(i * 7);
  ToNode(0, oversized);
  const std::vector<unsigned char> report = Encode(QOS_REP, 3003);
  ToNode(0, report);
  const std::vector<json> lines = Finish();
  ASSERT_FALSE(lines.empty());

  int64_t last_ms = 0;
  for (const json& line : lines) {
    ASSERT_TRUE(line.contains("ms") && line["ms"].is_number_integer()) << line;
    EXPECT_GE(line["ms"].get<int64_t>(), last_ms) << line;
    last_ms = line["ms"].get<int64_t>();
  }

  const std::vector<json> sent = Events(lines, "sent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["at"], "server");
  EXPECT_EQ(sent[0]["seq"], 1001);
  EXPECT_EQ(sent[0]["pkg"]["Head"]["Cmd"], QOS_GET_RES);
  EXPECT_EQ(sent[0]["pkg"]["Body"]["QOSGetRes"]["ConndIPPortNum"], 1);
  EXPECT_EQ(sent[1]["at"], "node");
  EXPECT_EQ(sent[1]["port"], node_ports_[0]);
  EXPECT_EQ(sent[1]["seq"], 2002);
  EXPECT_EQ(sent[1]["pkg"]["Body"]["QOSGetRes"]["Score"], 40);
  uint32_t own = 0;
  uint16_t own_port = 0;
  ASSERT_EQ(os_socket_local_address(socket_, &own, &own_port), OS_OK);
  for (const json& line : sent) {
    EXPECT_TRUE(line["ok"].get<bool>());
    EXPECT_EQ(line["to"], "127.0.0.1:" + std::to_string(loopback::HostPort(own_port)));
    EXPECT_GT(line["bytes"].get<int>(), 16);
    // The head as it went on the wire: the body's length after the 16-byte head.
    EXPECT_EQ(line["pkg"]["Head"]["BodyLen"].get<int>(), line["bytes"].get<int>() - 16) << line;
  }

  // Every datagram is shown with its bytes, the decoded ones as well.
  std::vector<json> bad;
  int reports = 0;
  for (const json& line : Events(lines, "received")) {
    if (!line["decoded"].get<bool>()) bad.push_back(line);
    if (line["decoded"].get<bool>() && line["pkg"]["Head"]["Cmd"] == QOS_REP) {
      ++reports;
      EXPECT_EQ(line["hex"], qos_sim::HexText(report.data(), report.size()));
    }
  }
  EXPECT_EQ(reports, 1);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0]["at"], "server");
  EXPECT_EQ(bad[0]["bytes"], 5);
  EXPECT_EQ(bad[0]["hex"], "75720010ab");
  EXPECT_TRUE(bad[0]["error"].is_string());
  EXPECT_EQ(bad[1]["at"], "node");
  EXPECT_EQ(bad[1]["bytes"], 30000);
  EXPECT_EQ(bad[1]["error"], "oversized");
  EXPECT_EQ(bad[1]["hex"], qos_sim::HexText(oversized.data(), oversized.size()));

  const std::vector<json> summary = Events(lines, "summary");
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0]["at"], "server");
  EXPECT_EQ(summary[0]["queries"], 1);
  EXPECT_EQ(summary[0]["answered"], 1);
  EXPECT_EQ(summary[0]["undecodable"], 1);
  EXPECT_EQ(summary[1]["at"], "node");
  EXPECT_EQ(summary[1]["port"], node_ports_[0]);
  EXPECT_EQ(summary[1]["queries"], 1);
  EXPECT_EQ(summary[1]["answered"], 1);
  EXPECT_EQ(summary[1]["reports"], 1);
  EXPECT_EQ(summary[1]["undecodable"], 1);
}

TEST_F(QosSimEvents, UnansweredQueriesAndUnsentRepliesAreDroppedEvents) {
  // The first node never answers, the second only after 3 s: the run ends on
  // the report before that reply is due.
  ASSERT_TRUE(Start("dropped",
                    "--node address=127.0.0.2,silent --node address=127.0.0.3,delay=3000 "
                    "--exit-after-reports 1"));
  ASSERT_EQ(node_ports_.size(), 2u);
  ToNode(0, Encode(QOS_GET_REQ, 11));
  ToNode(1, Encode(QOS_GET_REQ, 12));
  // The report goes to another node than query 12, so the order of sending alone does not settle
  // which is handled first. The 200 ms give both queries time to be taken in, and stay far below
  // the 3000 ms after which the second node would answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ToNode(0, Encode(QOS_REP, 13));
  const std::vector<json> lines = Finish();
  EXPECT_TRUE(Events(lines, "sent").empty());
  const std::vector<json> dropped = Events(lines, "dropped");
  // The silent node drops its query on receipt, while the delayed reply is given up when the run
  // ends, so they appear in this order.
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0]["port"], node_ports_[0]);
  EXPECT_EQ(dropped[0]["seq"], 11);
  EXPECT_EQ(dropped[0]["reason"], "silent");
  EXPECT_EQ(dropped[1]["port"], node_ports_[1]);
  EXPECT_EQ(dropped[1]["seq"], 12);
  EXPECT_EQ(dropped[1]["reason"], "exit");
  const std::vector<json> summary = Events(lines, "summary");
  ASSERT_EQ(summary.size(), 3u);
  // Index 0 is the server's summary, which got no queries here; the loop checks the two nodes.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(summary[i]["queries"], 1);
    EXPECT_EQ(summary[i]["answered"], 0);
    EXPECT_EQ(summary[i]["dropped"], 1);
  }
}

}  // namespace
