// End to end on loopback: qos-sim (a QoS server with relay nodes) and
// linkprobe-host (a host driving the module through its exports, with the
// Morfab stand-in) run as the programs they are; the reports qos-sim received
// are checked field by field. The same program runs on Linux and, built for
// Windows, under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "os/os.h"
#include "schema/qos_cs.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;

using tool_run::BinDirectory;
using tool_run::Join;
using tool_run::Program;
using tool_run::Quote;
using tool_run::ReadJsonLines;
using tool_run::Shell;

// The exit code of a program from the status the shell run gives.
int ExitCode(int status) {
#if defined(_WIN32)
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// One run: qos-sim with the given nodes, linkprobe-host with the given
// arguments, against settings written into a folder of the run's own.
struct HostRun {
  std::string work;
  std::vector<json> sim_lines;
  std::string host_output;
  int host_status = -1;
  int sim_time_limit_s = 40;  // qos-sim ends at this or after the reports it waits for
  std::string sim_arguments;  // more options for qos-sim
  std::string settings;       // more lines for [XQosCfg] of Service.ini
  // The host: linkprobe-host, or when named here msvc_host or
  // msvc_host_swapped (hosts built for the Microsoft ABI without a C
  // runtime), which take the settings file, the log file and their data as
  // arguments.
  std::string microsoft_abi_host;
  uint16_t server_port = 0;
  std::vector<int> node_ports;  // in the order the nodes were given

  void Start(const std::string& name, const std::vector<std::string>& nodes, int reports,
             const std::string& host_arguments) {
    const std::string bin = BinDirectory();
    work = Join(Join(bin, "e2e_work"), name);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(Join(Join(work, "root"), "config"));
    const std::string sim_log = Join(work, "qos-sim.jsonl");

    std::string sim = Quote(Program("qos-sim"));
#if defined(_WIN32)
    // Wine binds a socket meant for 127.0.0.N to every address and sends
    // from 127.0.0.1: the nodes share the server's address there, listed
    // under other texts for it.
    sim += " --alias-nodes";
#endif
    for (const std::string& node : nodes) sim += " --node " + Quote(node);
    sim += sim_arguments;
    sim += " --exit-after-reports " + std::to_string(reports) + " --time-limit " +
           std::to_string(sim_time_limit_s) + " > " + Quote(sim_log) + " 2> " +
           Quote(Join(work, "qos-sim.err"));
    std::thread simulator([sim] { (void)Shell(sim); });

    for (int waited = 0; waited < 20000 && server_port == 0; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const json& line : ReadJsonLines(sim_log)) {
        if (line.value("event", "") == "ready") {
          server_port = line["server"]["port"].get<uint16_t>();
          node_ports.clear();
          for (const json& node : line["nodes"]) node_ports.push_back(node["port"].get<int>());
        }
      }
    }
    if (server_port == 0) {
      simulator.join();
      return;
    }

    test_support::WriteFile(
        Join(work, "Varno.ini"),
        "[Log]\nDebuggerFlags=2\nFileFlags=2\nFile=" + Join(work, "linkprobe.log") +
            "\n[Registry]\nRootPath=" + Join(work, "root") + "\n[Hosts]\nqos.e2e.test=127.0.0.1\n");
    test_support::WriteFile(
        Join(Join(Join(work, "root"), "config"), "Service.ini"),
        "[XQosCfg]\nid=321\ndns=qos.e2e.test\nport=" + std::to_string(server_port) +
            "\ngamesvrip=10.9.8.7\nQosID=42\n" + settings + "[Service]\nid=7\n");
    const std::string host_log = Join(work, "host.log");
    const std::string host =
        !microsoft_abi_host.empty()
            ? Quote(Program(microsoft_abi_host)) + " " + Quote(Join(work, "Varno.ini")) + " " +
                  Quote(Join(work, "linkprobe.log")) + " " + host_arguments + " > " +
                  Quote(host_log) + " 2>&1"
            : Quote(Program("linkprobe-host")) + " --registry " + Quote(Join(work, "Varno.ini")) +
                  " " + host_arguments + " --timeout 30 > " + Quote(host_log) + " 2>&1";
    host_status = Shell(host);
    simulator.join();
    sim_lines = ReadJsonLines(sim_log);
    host_output = test_support::ReadFile(host_log);
  }

  // Every packet a node or the server received with the given command.
  std::vector<json> Received(int cmd) const {
    std::vector<json> out;
    for (const json& line : sim_lines) {
      if (line.value("event", "") != "received" || !line.value("decoded", false)) continue;
      if (line["pkg"]["Head"]["Cmd"].get<int>() == cmd) out.push_back(line);
    }
    return out;
  }
};

void ExpectReportBody(const json& report) {
  EXPECT_EQ(report["BusinessID"], 321);
  EXPECT_EQ(report["CltID"], "");
  EXPECT_EQ(report["ServerID"], "");
  ASSERT_EQ(report["QosNum"], 1);
  const json& item = report["QosList"][0];
  EXPECT_EQ(item["QosID"], 42);
  EXPECT_EQ(item["QosVal"], 0);
  ASSERT_EQ(item["AppendDescFlag"], 2);
  const json& comm = item["AppendDesc"]["Comm"];
  ASSERT_EQ(comm["IntNum"], 4);
  // Index 1 is the Service/id setting, 2 was never set.
  EXPECT_EQ(comm["IntList"], json::array({11, 7, 0, -5}));
  ASSERT_EQ(comm["StrNum"], 3);
  EXPECT_EQ(comm["StrList"], json::array({"hello", "", "two words"}));
}

const char kData[] = "--int 0=11 --int 3=-5 --str 0=hello --str 2=\"two words\"";

TEST(EndToEnd, QueuedReportsReachOnlyTheUsableNode) {
  HostRun run;
  run.Start(
      "queued",
      {"address=127.0.0.2,score=50", "address=127.0.0.3,silent", "address=127.0.0.4,score=20"}, 3,
      std::string(kData) + " --reports 3");
  ASSERT_NE(run.server_port, 0) << "qos-sim did not start";
  EXPECT_EQ(run.host_status, 0) << run.host_output;
  EXPECT_NE(run.host_output.find("[CLinkProbe]_OnThreadExit"), std::string::npos)
      << run.host_output;
  EXPECT_NE(run.host_output.find("3 handled: 3 sent, 0 not sent"), std::string::npos)
      << run.host_output;

  // Discovery went to the server, a query to each node.
  std::vector<json> queries = run.Received(QOS_GET_REQ);
  ASSERT_EQ(queries.size(), 4u);
  const json& discovery = queries[0]["pkg"]["Body"]["QOSGetReq"];
  EXPECT_EQ(queries[0]["at"], "server");
  EXPECT_EQ(discovery["BusinessID"], 100);
  for (size_t i = 1; i < queries.size(); ++i) {
    EXPECT_EQ(queries[i]["pkg"]["Body"]["QOSGetReq"]["BusinessID"], 321);
  }

  std::vector<json> reports = run.Received(QOS_REP);
  ASSERT_EQ(reports.size(), 3u) << run.host_output;
  uint32_t last_seq = 0;
  ASSERT_EQ(run.node_ports.size(), 3u);
  for (const json& line : reports) {
    EXPECT_EQ(line["at"], "node");
    // Only the first node is usable: the second is silent, the third scores 20.
    EXPECT_EQ(line["port"], run.node_ports[0]) << "a report went to an unusable node";
    const json& head = line["pkg"]["Head"];
    EXPECT_EQ(head["Magic"], 30066);
    EXPECT_EQ(head["ProtoVer"], 10);
    EXPECT_EQ(head["HeadLen"], 16);
    uint32_t seq = head["Seq"].get<uint32_t>();
    if (last_seq != 0) {
      EXPECT_EQ(seq, last_seq + 1);
    }
    last_seq = seq;
    ExpectReportBody(line["pkg"]["Body"]["QOSRep"]);
  }
}

TEST(EndToEnd, SynchronousReportsGoOutOnceTheHandleExists) {
  HostRun run;
  run.Start("sync", {"address=127.0.0.2,score=21"}, 2, std::string(kData) + " --reports 2 --sync");
  ASSERT_NE(run.server_port, 0) << "qos-sim did not start";
  EXPECT_EQ(run.host_status, 0) << run.host_output;
  std::vector<json> reports = run.Received(QOS_REP);
  ASSERT_EQ(reports.size(), 2u) << run.host_output;
  ASSERT_EQ(run.node_ports.size(), 1u);
  for (const json& line : reports) {
    EXPECT_EQ(line["port"], run.node_ports[0]);
    ExpectReportBody(line["pkg"]["Body"]["QOSRep"]);
  }
  EXPECT_NE(run.host_output.find("[CLinkProbe]_StartReportSynchronize Over"), std::string::npos);
}

// A game started while its QoS server is not answering yet: the server
// leaves the first two discoveries unanswered. With retries on (short delays
// here) the third creation gets the node list, and the host that waits for
// the handle (--sync) sends its reports; without a `retry` key, or with
// retry=0, the one failed creation is final and the host stops waiting at
// once.
TEST(EndToEnd, AServerThatAnswersLateIsReachedByTheRetries) {
  const struct {
    const char* name;
    const char* settings;
    int creations;  // "Out bRed=" lines
    int sent;
    // Well past the host's end (about 15 s and 6 s), also on a loaded machine:
    // qos-sim waits for reports that may never come.
    int sim_time_limit_s;
  } cases[] = {
      {"retry", "retry=1\nretrymax=2\n", 3, 2, 40},
      {"no_retry", "retry=0\n", 1, 0, 14},
      {"no_retry_key", "", 1, 0, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run;
    run.sim_arguments = " --answer-from 3";
    run.settings = c.settings;
    run.sim_time_limit_s = c.sim_time_limit_s;
    run.Start(std::string("late_server_") + c.name, {"address=127.0.0.2,score=50"}, 2,
              std::string(kData) + " --reports 2 --sync");
    ASSERT_NE(run.server_port, 0) << "qos-sim did not start";
    EXPECT_EQ(ExitCode(run.host_status), c.sent == 2 ? 0 : 4) << run.host_output;
    EXPECT_EQ(run.host_output.find("timed out"), std::string::npos) << run.host_output;
    size_t creations = 0;
    for (size_t at = 0;
         (at = run.host_output.find("_OnCreateQos Out bRed=", at)) != std::string::npos; ++at) {
      ++creations;
    }
    EXPECT_EQ(creations, static_cast<size_t>(c.creations)) << run.host_output;
    EXPECT_EQ(run.Received(QOS_REP).size(), static_cast<size_t>(c.sent)) << run.host_output;
    // Three attempts of each unanswered discovery reached the server.
    size_t unanswered = 0;
    for (const json& line : run.sim_lines) {
      if (line.value("event", "") == "dropped" && line.value("at", "") == "server") ++unanswered;
    }
    EXPECT_EQ(unanswered, c.creations == 1 ? 3u : 6u);
  }
}

// Reports that reach nobody are counted as not sent, and the host says so
// with exit code 4: the only node scores 20, so none is usable.
TEST(EndToEnd, ReportsWithoutAUsableNodeAreCountedNotSent) {
  HostRun run;
  run.sim_time_limit_s = 8;
  run.Start("not_sent", {"address=127.0.0.2,score=20"}, 2, "--reports 2");
  ASSERT_NE(run.server_port, 0) << "qos-sim did not start";
  EXPECT_EQ(ExitCode(run.host_status), 4) << run.host_output;
  EXPECT_NE(run.host_output.find("[LinkProbe]_OnStartReport Error ret=-1"), std::string::npos)
      << run.host_output;
  EXPECT_NE(run.host_output.find(
                "2 handled: 0 sent, 2 not sent (0 without a probe handle, 2 without a usable node"),
            std::string::npos)
      << run.host_output;
  EXPECT_TRUE(run.Received(QOS_REP).empty());
}

TEST(EndToEnd, RequestsTheFullQueueRefusesAreCountedAndNotWaitedFor) {
  HostRun run;
  // The node answers its query after 2 s, so every request is made while the
  // handle is still being created: 4096 wait in the queue, the rest are
  // refused, and the host must not wait for those. The queued reports go
  // out in one burst, of which the kernel may drop some: the simulator then
  // waits for its time limit, which is kept short.
  run.sim_time_limit_s = 20;
  run.Start("refused", {"address=127.0.0.2,score=50,delay=2000"}, 4096, "--quiet --reports 5000");
  ASSERT_NE(run.server_port, 0) << "qos-sim did not start";
  EXPECT_EQ(ExitCode(run.host_status), 4) << run.host_output;
  EXPECT_NE(run.host_output.find("5000 report(s) asked for, 4096 handled: 4096 sent, 0 not sent "
                                 "(0 without a probe handle, 0 without a usable node or failed), "
                                 "904 refused (the queue was full)"),
            std::string::npos)
      << run.host_output;
  EXPECT_EQ(run.host_output.find("timed out"), std::string::npos) << run.host_output;
  // 4096 datagrams in a burst: on a loaded machine the kernel drops some that
  // the simulator has no time to take in, so only an upper bound holds.
  const size_t received = run.Received(QOS_REP).size();
  EXPECT_GT(received, 0u);
  EXPECT_LE(received, 4096u);
}

#if defined(_WIN32)
// A host built for the Microsoft ABI (clang's i686-pc-windows-msvc target, no
// C runtime) calls every slot of component 1389 through the public header's
// table: its numbers and texts arrive in their places, from the queued
// report and the synchronous one. Built against the header with its
// Microsoft branch switched off, the same host finds the SetData overloads
// in each other's slots and says so before it sends anything.
TEST(EndToEnd, AMicrosoftAbiHostDrivesEverySlot) {
#if defined(LINKPROBE_MSVC_HOST_MISSING)
  GTEST_SKIP() << "msvc_host was not built: " << LINKPROBE_MSVC_HOST_MISSING;
#endif
  HostRun run;
  run.microsoft_abi_host = "msvc_host";
  run.Start("msvc_host", {"address=127.0.0.2,score=50"}, 2,
            "i0=11 i3=-5 s0=hello \"s2=two words\"");
  ASSERT_NE(run.server_port, 0) << "qos-sim did not start";
  EXPECT_EQ(run.host_status, 0) << run.host_output;
  EXPECT_NE(run.host_output.find("every slot answered"), std::string::npos) << run.host_output;
  std::vector<json> reports = run.Received(QOS_REP);
  ASSERT_EQ(reports.size(), 2u) << run.host_output;
  for (const json& line : reports) ExpectReportBody(line["pkg"]["Body"]["QOSRep"]);

  HostRun swapped;
  swapped.microsoft_abi_host = "msvc_host_swapped";
  swapped.sim_time_limit_s = 3;  // nothing is sent: the host stops before Initialize
  swapped.Start("msvc_host_swapped", {"address=127.0.0.2,score=50"}, 1, "i0=11");
  ASSERT_NE(swapped.server_port, 0) << "qos-sim did not start";
  EXPECT_EQ(ExitCode(swapped.host_status), 3) << swapped.host_output;
  EXPECT_NE(swapped.host_output.find("FAIL: slot 10 SetData(int, int) refused index 12, as the "
                                     "text form does: slots 9 and 10 are swapped"),
            std::string::npos)
      << swapped.host_output;
  EXPECT_EQ(swapped.host_output.find("slot 8 Initialize"), std::string::npos)
      << swapped.host_output;
  EXPECT_TRUE(swapped.Received(QOS_REP).empty());
}
#endif

}  // namespace
