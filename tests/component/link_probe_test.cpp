// CLinkProbe's public operations: SetData, Initialize, the report requests,
// the event queue, and the report body as it reaches the QoS server.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../xqos/fake_clocks.h"
#include "../xqos/qos_world.h"
#include "component_fixture.h"
#include "loopback_qos_server.h"
#include "module/module_entry.h"

namespace lptest {
namespace {

using linkprobe::EventQueue;
using linkprobe::LinkProbeState;

// Copies the whole report body out and returns its Comm part by value, so the result is a
// snapshot: a SetData made afterwards does not show in it, and the tests call this again after
// each change.
QOSAppendDescComm Comm(linkprobe::ILinkProbe* component) {
  QOSRep report{};
  static_cast<linkprobe::CLinkProbe*>(component)->CopyReportBody(&report);
  return report.QosList[0].AppendDesc.Comm;
}

class LinkProbeTest : public ComponentTest {};

// The rows share one component and run in order, so count_after builds on the rows before it.
// Index 5 raises the count from 0 to 6, index 2 leaves it there, index 29 makes it 30 and index 0
// leaves it at 30. The refused indexes -1 and 30 lie just outside the accepted range 0 to 29.
TEST_F(LinkProbeTest, IntegerSetDataKeepsItsBoundsAndOnlyGrowsTheCount) {
  ASSERT_NE(Create(), nullptr);
  struct Case {
    int index;
    int32_t value;
    int result;
    int32_t count_after;
  } cases[] = {
      {-1, 5, 0, 0}, {30, 5, 0, 0}, {5, 55, 1, 6}, {2, 22, 1, 6}, {29, -7, 1, 30}, {0, 1, 1, 30},
  };
  for (const Case& c : cases) {
    ClearCapture();
    EXPECT_EQ(component_->SetData(c.index, c.value), c.result) << c.index;
    EXPECT_EQ(Comm(component_).IntNum, c.count_after) << c.index;
    std::vector<std::string> expected = {"[CLinkProbe]_SetData nIndex=" + std::to_string(c.index) +
                                         " data=" + std::to_string(c.value)};
    // A refused index still gets its request line; the count line follows an accepted one even
    // when the count has not grown.
    if (c.result)
      expected.push_back("[CLinkProbe]_SetData IntNum=" + std::to_string(c.count_after));
    EXPECT_EQ(Traces(), expected);
  }
  QOSAppendDescComm comm = Comm(component_);
  EXPECT_EQ(comm.IntList[5], 55);
  EXPECT_EQ(comm.IntList[2], 22);
  EXPECT_EQ(comm.IntList[29], -7);
  EXPECT_EQ(comm.IntList[3], 0);  // below the count, never set
  EXPECT_EQ(comm.StrNum, 0);
}

// The text list takes indexes 0 to 9. A slot holds 127 characters and the closing zero; a longer
// text is left out whole, not cut. The call still answers 1, so the result tells only whether the
// index was accepted.
TEST_F(LinkProbeTest, TextSetDataCopiesWhatFitsAndCountsEveryAcceptedIndex) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(component_->SetData(-1, "x"), 0);
  EXPECT_EQ(component_->SetData(10, "x"), 0);
  EXPECT_EQ(Comm(component_).StrNum, 0);

  const std::string longest(127, 'a');
  EXPECT_EQ(component_->SetData(3, longest.c_str()), 1);
  EXPECT_EQ(Comm(component_).StrList[3], longest);
  // 128 characters do not fit: the slot keeps its text, the count and the
  // answer are as for a copied text.
  EXPECT_EQ(component_->SetData(3, std::string(128, 'b').c_str()), 1);
  EXPECT_EQ(Comm(component_).StrList[3], longest);

  ClearCapture();
  // A null text is accepted: index 7 raises the count to 7 + 1 = 8 and the slot reads as an empty
  // string.
  EXPECT_EQ(component_->SetData(7, static_cast<const char*>(nullptr)), 1);
  QOSAppendDescComm comm = Comm(component_);
  EXPECT_EQ(comm.StrNum, 8);
  EXPECT_STREQ(comm.StrList[7], "");
  EXPECT_EQ(Traces(), (std::vector<std::string>{"[CLinkProbe]_SetData nIndex=7 data=(null)",
                                                "[CLinkProbe]_SetData StrNum=8"}));
  // A percent sign in the text is data, not a conversion.
  ClearCapture();
  EXPECT_EQ(component_->SetData(0, "50%s%d"), 1);
  EXPECT_EQ(Traces()[0], "[CLinkProbe]_SetData nIndex=0 data=50%s%d");
  EXPECT_STREQ(Comm(component_).StrList[0], "50%s%d");
}

// Initialize clears what SetData stored before it, so data meant for a report has to be set
// afterwards. The manual thread mode runs no worker by itself, so the create event is still queued
// when the test looks.
TEST_F(LinkProbeTest, InitializeSetsUpTheReportBodyAndWipesEarlierData) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(component_->SetData(4, 44), 1);
  ASSERT_EQ(component_->SetData(2, "early"), 1);
  Fake()->SetThreadMode(fakemorfab::kThreadManual, 7);
  EXPECT_EQ(component_->Initialize(), 7);  // the thread service's start result
  QOSRep report{};
  Probe(component_)->CopyReportBody(&report);
  QOSRep expected{};
  expected.QosNum = 1;
  expected.QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
  // Compares the whole structure, so a leftover 44 or "early" in a slot above the counts would
  // show too.
  EXPECT_EQ(std::memcmp(&report, &expected, sizeof(QOSRep)), 0);
  EXPECT_EQ(Fake()->Count(fakemorfab::kThreadStart), 1);
  EXPECT_EQ(Probe(component_)->QueuedEvents(), 1);
}

// The services on offer are chosen before Create and lack the thread service. Initialize answers 0
// without having touched the body or the queue: the 11 survives and no create event waits.
TEST_F(LinkProbeTest, InitializeWithoutAThreadServiceChangesNothing) {
  Fake()->SetOffered(fakemorfab::kOfferLookup | fakemorfab::kOfferRegistry);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(component_->SetData(1, 11), 1);
  EXPECT_EQ(component_->Initialize(), 0);
  EXPECT_EQ(Comm(component_).IntList[1], 11);
  EXPECT_EQ(Probe(component_)->QueuedEvents(), 0);
}

// The 9 stored between the two calls is a marker: set-up clears the body, so it would be gone had
// the second call gone through it.
TEST_F(LinkProbeTest, SecondInitializeAnswersTheFirstResultAndStartsNothing) {
  ASSERT_NE(Create(), nullptr);
  Fake()->SetThreadMode(fakemorfab::kThreadManual, 1);
  ASSERT_EQ(component_->Initialize(), 1);
  ASSERT_EQ(component_->SetData(0, 9), 1);
  ClearCapture();
  EXPECT_EQ(component_->Initialize(), 1);
  EXPECT_EQ(Traces(),
            std::vector<std::string>{"[CLinkProbe]_Initialize Error already initialized ret=1"});
  EXPECT_EQ(Fake()->Count(fakemorfab::kThreadStart), 1);
  EXPECT_EQ(Probe(component_)->QueuedEvents(), 1);  // one create event
  EXPECT_EQ(Comm(component_).IntList[0], 9);        // the body was not set up again
}

// One thread does the start. The seven others may arrive while it is still going on and must still
// come back with its result, 5, not with a value from before it was known.
TEST_F(LinkProbeTest, ConcurrentInitializeStartsOneWorkerAndAllGetItsResult) {
  ASSERT_NE(Create(), nullptr);
  Fake()->SetThreadMode(fakemorfab::kThreadManual, 5);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // Each thread writes its own element, so the vector needs no lock; -1 marks a thread that wrote
  // nothing.
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      results[i] = component_->Initialize();
    });
  }
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 5);
  EXPECT_EQ(Fake()->Count(fakemorfab::kThreadStart), 1);
  EXPECT_EQ(Probe(component_)->QueuedEvents(), 1);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_Initialize Error already initialized ret=5").size(),
            static_cast<size_t>(kThreads - 1));
}

// Uninitialize is final: a later Initialize answers 0, not the kept 1 that a repeated Initialize
// gets, and starts no second worker.
TEST_F(LinkProbeTest, InitializeAfterUninitializeIsRefused) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(component_->Initialize(), 1);
  component_->Uninitialize();
  ClearCapture();
  EXPECT_EQ(component_->Initialize(), 0);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_Initialize Error").size(), 1u);
  EXPECT_EQ(Fake()->Count(fakemorfab::kThreadStart), 1);
}

// Without Initialize no settings were read, so the ip is blank, and no handle exists, so nothing
// is sent. No worker turn is needed for the lines to appear: the synchronous form does its work on
// the caller's thread.
TEST_F(LinkProbeTest, SynchronousReportWithoutAHandleWritesItsFiveLines) {
  ASSERT_NE(Create(), nullptr);
  component_->StartReportSynchronize();
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "[CLinkProbe]_StartReportSynchronize Entry",
                          "[LinkProbe]_OnStartReport Enter ip=",
                          "[LinkProbe]_OnStartReport Error m_hXqosHandler=0",
                          "[LinkProbe]_OnStartReport over bred=0",
                          "[CLinkProbe]_StartReportSynchronize Over",
                      }));
}

// Only reports count against kMaxReports. The create event still finds a place behind them, which
// makes kMaxReports + 1 events; were it refused, the worker would have nothing to create the probe
// handle from.
TEST_F(LinkProbeTest, ReportRequestsBeyondTheBoundAreDroppedButTheCreateEventIsNot) {
  ASSERT_NE(Create(), nullptr);
  for (int i = 0; i < EventQueue::kMaxReports; ++i) component_->StartReport();
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_StartReport Error").size(), 0u);
  ClearCapture();
  component_->StartReport();
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "[CLinkProbe]_StartReport",
                          "[CLinkProbe]_StartReport Error queue full, report dropped size=" +
                              std::to_string(EventQueue::kMaxReports),
                      }));
  EXPECT_EQ(Probe(component_)->QueuedReports(), EventQueue::kMaxReports);
  ASSERT_EQ(component_->Initialize(), 1);
  EXPECT_EQ(Probe(component_)->QueuedEvents(), EventQueue::kMaxReports + 1);
}

// A host that keeps asking while the queue is full gets a line for the first
// refusal and one per thousand; the total comes once the worker makes room,
// and what is still queued when the component stops is counted in one line.
TEST_F(LinkProbeTest, RefusedAndDroppedReportsAreCountedWithoutAFlood) {
  // The host name is needed: without one no lookup starts, and FireFail below would have none to
  // end.
  WriteSettings("[XQosCfg]\ndns=qos.example\n");
  ASSERT_NE(Create(), nullptr);
  // kMaxReports calls fill the queue and 2500 are refused. Lines come for the 1st, the 1000th and
  // the 2000th refusal; the last 500 appear only in the total that Run writes.
  for (int i = 0; i < EventQueue::kMaxReports + 2500; ++i) component_->StartReport();
  const std::string full = "[CLinkProbe]_StartReport Error queue full, report";
  const std::string size = std::to_string(EventQueue::kMaxReports);
  EXPECT_EQ(TracesStartingWith(full), (std::vector<std::string>{
                                          full + " dropped size=" + size,
                                          full + "s dropped count=1000",
                                          full + "s dropped count=2000",
                                      }));
  ASSERT_EQ(component_->Initialize(), 1);
  ASSERT_EQ(Fake()->ThreadEntry(), 1);
  ASSERT_EQ(Fake()->FireFail(1), 1);
  ClearCapture();
  // One turn takes one event. The size line gives the count before that, kMaxReports + 1, so
  // kMaxReports - 1 reports and the create event remain, with room for one more report.
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  std::vector<std::string> traces = Traces();
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[0], "[LinkProbe]_Run queue has room again, reports dropped total=2500");
  EXPECT_EQ(traces[1], "[LinkProbe]_Run size=" + std::to_string(EventQueue::kMaxReports + 1));

  // A new run of refusals starts with its first line again.
  ClearCapture();
  // The first call fills the place Run freed and the second is refused. That gives the closing
  // line its numbers: kMaxReports reports plus the create event, and refused=1, because Run's
  // total already settled the 2500.
  component_->StartReport();
  component_->StartReport();
  EXPECT_EQ(TracesStartingWith(full), std::vector<std::string>{full + " dropped size=" + size});

  ClearCapture();
  ReleaseComponent();
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_Uninitialize"),
            std::vector<std::string>{"[CLinkProbe]_Uninitialize Error queued events dropped size=" +
                                     std::to_string(EventQueue::kMaxReports + 1) +
                                     " reports=" + size + " refused=1"});
}

// One queue serves three rounds of filling and emptying, so a count or position left wrong by one
// round shows in the next. The create event must also be accepted again once it has been popped.
TEST(EventQueueTest, KeepsArrivalOrderAcrossTheRingsEnd) {
  EventQueue queue;
  int32_t code = 0;
  EXPECT_EQ(queue.Pop(&code), 0);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < EventQueue::kMaxReports - 1; ++i)
      ASSERT_EQ(queue.Push(linkprobe::kEventReport), 1);
    ASSERT_EQ(queue.Push(linkprobe::kEventCreateQos), 1);
    ASSERT_EQ(queue.Push(linkprobe::kEventCreateQos), 0);  // one create event at a time
    // This is report number kMaxReports: the create event queued before it has not used up its
    // place. The next report is refused.
    ASSERT_EQ(queue.Push(linkprobe::kEventReport), 1);
    ASSERT_EQ(queue.Push(linkprobe::kEventReport), 0);
    for (int i = 0; i < EventQueue::kMaxReports - 1; ++i) {
      ASSERT_EQ(queue.Pop(&code), 1);
      ASSERT_EQ(code, linkprobe::kEventReport);
    }
    ASSERT_EQ(queue.Pop(&code), 1);
    EXPECT_EQ(code, linkprobe::kEventCreateQos);
    ASSERT_EQ(queue.Pop(&code), 1);
    EXPECT_EQ(code, linkprobe::kEventReport);
    EXPECT_EQ(queue.Size(), 0);
  }
}

// From the host's first call to a report on the wire: the queue's order (a
// report asked before Initialize comes first), Run waiting for the lookup,
// and the report body's fields as the server decodes them.
TEST_F(LinkProbeTest, QueuedEventsRunInOrderOnceTheLookupEndsAndTheReportArrives) {
  LoopbackQosServer server;
  ASSERT_TRUE(server.ok());
  WriteSettings("[XQosCfg]\nid=77\ndns=qos.example\nport=" + std::to_string(server.port()) +
                "\ngamesvrip=10.1.2.3\nQosID=5\n[Service]\nid=3\n");
  ASSERT_NE(Create(), nullptr);
  // Queued ahead of the create event, and still there afterwards: Initialize clears the report
  // body but leaves the queue alone.
  component_->StartReport();
  ASSERT_EQ(component_->Initialize(), 1);
  // Set after Initialize, which would wipe them. Integer 4 makes that count 5 and text 1 makes the
  // other 2, so the skipped slots travel too, as 0 and an empty text.
  ASSERT_EQ(component_->SetData(0, 100), 1);
  ASSERT_EQ(component_->SetData(4, -4), 1);
  ASSERT_EQ(component_->SetData(1, "first"), 1);
  ASSERT_EQ(Fake()->ThreadEntry(), 1);

  ClearCapture();
  ASSERT_EQ(Fake()->ThreadRun(5), 1);
  EXPECT_TRUE(Traces().empty()) << "Run took an event before the lookup ended";
  EXPECT_EQ(Probe(component_)->QueuedEvents(), 2);

  const uint32_t loopback = Address("127.0.0.1");
  ASSERT_EQ(Fake()->FireSuccess(&loopback, 1), 1);
  ClearCapture();
  // The report comes first and finds no handle yet. It is used up unsent and not queued again, so
  // the next turn starts with size=1.
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "[LinkProbe]_Run size=2",
                          "[LinkProbe]_Run State=2",
                          "[LinkProbe]_OnStartReport Enter ip=10.1.2.3",
                          "[LinkProbe]_OnStartReport Error m_hXqosHandler=0",
                          "[LinkProbe]_OnStartReport over bred=0",
                      }));
  ClearCapture();
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "[LinkProbe]_Run size=1",
                          "[LinkProbe]_Run State=1",
                          "[CLinkProbe]_OnCreateQos ip=127.0.0.1",
                          "[CLinkProbe]_OnCreateQos Out bRed=1",
                      }));
  EXPECT_EQ(server.DiscoveryRequests(), 1);

  // One report goes through the queue and a worker turn, the other is sent directly from this
  // thread; both must carry the same body.
  component_->StartReport();
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  component_->StartReportSynchronize();
  ASSERT_EQ(server.WaitForReports(2, 5000), 2);
  for (const QOSRep& report : server.Reports()) {
    EXPECT_EQ(report.BusinessID, 77);
    EXPECT_STREQ(report.CltID, "");
    EXPECT_STREQ(report.ServerID, "");
    ASSERT_EQ(report.QosNum, 1);
    const QOSCSQosRep& item = report.QosList[0];
    EXPECT_EQ(item.QosID, 5);
    EXPECT_EQ(item.QosVal, 0);
    ASSERT_EQ(item.AppendDescFlag, QOS_APPEND_DESC_COMM);
    const QOSAppendDescComm& comm = item.AppendDesc.Comm;
    ASSERT_EQ(comm.IntNum, 5);
    EXPECT_EQ(comm.IntList[0], 100);
    EXPECT_EQ(comm.IntList[1], 3);  // Service/id
    EXPECT_EQ(comm.IntList[2], 0);
    EXPECT_EQ(comm.IntList[3], 0);
    EXPECT_EQ(comm.IntList[4], -4);
    ASSERT_EQ(comm.StrNum, 2);
    EXPECT_STREQ(comm.StrList[0], "");
    EXPECT_STREQ(comm.StrList[1], "first");
  }
  // The worker releases the handle as it ends.
  ReleaseComponent();
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnThreadExit").size(), 1u);
}

// Between its Enter and over lines a report says where it went, or that it
// went nowhere: with a usable node, and with a node list holding none.
TEST_F(LinkProbeTest, ReportLinesSayWhereTheReportWentOrThatItWasNotSent) {
  for (bool with_node : {true, false}) {
    SCOPED_TRACE(with_node ? "a usable node" : "no node");
    qos_world::World world;
    int node = 0;
    if (with_node) {
      qos_world::NodeSettings node_setup;
      node_setup.address = "127.0.0.2";
      node = world.AddNode(node_setup);
    }
    world.Start();
    WriteSettings("[XQosCfg]\ndns=qos.example\ngamesvrip=10.1.2.3\nport=" +
                  std::to_string(world.ServerPort()) + "\n");
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ASSERT_EQ(Fake()->ThreadEntry(), 1);
    const uint32_t loopback = Address("127.0.0.1");
    ASSERT_EQ(Fake()->FireSuccess(&loopback, 1), 1);
    ASSERT_EQ(Fake()->ThreadRun(1), 1);  // creates the probe handle
    // Creation succeeds in both passes: a list without a usable node is no failure of the handle
    // and shows only when a report is made.
    ASSERT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Out bRed=1").size(), 1u);
    ClearCapture();
    component_->StartReportSynchronize();
    // The closing line reads bred=0 in both passes, so this line is what tells a sent report from
    // one that went nowhere.
    const std::string outcome = with_node ? "[LinkProbe]_OnStartReport node=" + world.Listed(node) +
                                                ":" + std::to_string(world.NodePort(node))
                                          : "[LinkProbe]_OnStartReport Error ret=-1";
    EXPECT_EQ(Traces(), (std::vector<std::string>{
                            "[CLinkProbe]_StartReportSynchronize Entry",
                            "[LinkProbe]_OnStartReport Enter ip=10.1.2.3",
                            outcome,
                            "[LinkProbe]_OnStartReport over bred=0",
                            "[CLinkProbe]_StartReportSynchronize Over",
                        }));
    // Gives a report time to reach the world's log before Stop, and gives a stray one the same
    // chance in the pass without a node.
    os_sleep_ms(50);
    world.Stop();
    int reports = 0;
    for (const qos_world::Received& r : world.Log()) reports += r.pkg.Head.Cmd == QOS_REP ? 1 : 0;
    EXPECT_EQ(reports, with_node ? 1 : 0);
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    ClearCapture();
  }
}

// The component asks the thread service for a Run at once whenever an event
// can be taken: when Initialize or StartReport queue one, when the lookup
// ends, and when a Run leaves more queued; never for a Run that leaves none.
TEST_F(LinkProbeTest, TheWorkerIsWokenWhenAnEventCanBeTaken) {
  LoopbackQosServer server(LoopbackQosServer::kAlwaysGarbage);  // creations fail at once
  ASSERT_TRUE(server.ok());
  WriteSettings("[XQosCfg]\ndns=qos.example\nport=" + std::to_string(server.port()) +
                "\nretry=0\n");
  ASSERT_NE(Create(), nullptr);
  const auto wakes = [] { return Fake()->Count(fakemorfab::kThreadWake); };
  EXPECT_EQ(wakes(), 0);
  ASSERT_EQ(component_->Initialize(), 1);
  EXPECT_EQ(wakes(), 1);
  ASSERT_EQ(Fake()->ThreadEntry(), 1);
  component_->StartReport();
  EXPECT_EQ(wakes(), 2);
  const uint32_t loopback = Address("127.0.0.1");
  ASSERT_EQ(Fake()->FireSuccess(&loopback, 1), 1);
  EXPECT_EQ(wakes(), 3);
  ASSERT_EQ(Fake()->ThreadRun(1), 1);  // the creation, a report still queued
  EXPECT_EQ(wakes(), 4);
  ASSERT_EQ(Fake()->ThreadRun(1), 1);  // the report, the last event
  EXPECT_EQ(wakes(), 4);
  EXPECT_EQ(TracesStartingWith("[LinkProbe]_OnStartReport Error m_hXqosHandler=0").size(), 1u);
}

// A failed creation is logged, and reports stay unsent; without a `retry`
// key (or with `retry=0`) it is the only creation and every later report
// writes its Error line, with `retry` set the next is announced after the
// first delay.
TEST_F(LinkProbeTest, FailedCreationIsLoggedAndReportsStayUnsent) {
  if (std::string(linkprobe::kDefaultServerAddress) != "127.0.0.1") {
    GTEST_SKIP() << "the built-in server address is not the loopback one";
  }
  fake_clocks::ManualMonotonic clock;
  const struct {
    const char* retry_setting;
    const char* retry_line;  // null: none
  } cases[] = {
      {"", nullptr},  // no key: the single creation
      {"retry=0\n", nullptr},
      {"retry=30\n", "[CLinkProbe]_OnCreateQos Retry in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_setting);
    // A server whose answer does not decode: discovery fails at once.
    LoopbackQosServer server(LoopbackQosServer::kAlwaysGarbage);
    ASSERT_TRUE(server.ok());
    WriteSettings("[XQosCfg]\ndns=qos.example\nport=" + std::to_string(server.port()) + "\n" +
                  c.retry_setting);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ASSERT_EQ(Fake()->ThreadEntry(), 1);
    ASSERT_EQ(Fake()->FireFail(11), 1);
    ClearCapture();
    ASSERT_EQ(Fake()->ThreadRun(1), 1);
    std::vector<std::string> traces = Traces();
    ASSERT_EQ(traces.size(), c.retry_line != nullptr ? 6u : 5u);
    EXPECT_EQ(traces[2],
              "[CLinkProbe]_OnCreateQos ip=" + std::string(linkprobe::kDefaultServerAddress));
    EXPECT_EQ(traces[3],
              "[CLinkProbe]_Initialize Error xqos_create_api_handle err:"
              "xqos_get_qosconnd_iplist fail\n");
    if (c.retry_line != nullptr) {
      ASSERT_EQ(traces[4].rfind(c.retry_line, 0), 0u) << traces[4];
      const int seconds = std::stoi(traces[4].substr(std::string(c.retry_line).size()));
      EXPECT_GE(seconds, 24);  // 30 s, spread by 20 % either way
      EXPECT_LE(seconds, 36);
    }
    EXPECT_EQ(traces.back(), "[CLinkProbe]_OnCreateQos Out bRed=0");
    component_->StartReportSynchronize();
    EXPECT_EQ(TracesStartingWith("[LinkProbe]_OnStartReport Error m_hXqosHandler=0").size(), 1u);
    // Without retries nothing more is created, however long the worker runs,
    // and each report, queued or synchronous, writes the Error line.
    if (c.retry_line == nullptr) {
      clock.Advance(3600 * 1000000ull);
      ASSERT_EQ(Fake()->ThreadRun(3), 1);
      component_->StartReport();
      component_->StartReport();
      ASSERT_EQ(Fake()->ThreadRun(3), 1);
      component_->StartReportSynchronize();
      EXPECT_EQ(server.DiscoveryRequests(), 1);  // an answer that does not decode ends it
      EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Out bRed=").size(), 1u);
      EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry").empty());
      EXPECT_EQ(TracesStartingWith("[LinkProbe]_OnStartReport Error m_hXqosHandler=0").size(), 4u);
    }
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    ClearCapture();
  }
}

}  // namespace
}  // namespace lptest
