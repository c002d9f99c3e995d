// Lifecycle and concurrency through the module's exports, with the Morfab
// stand-in and a QoS server on loopback: many lives of component 1389, each
// created (by racing threads), initialised, driven from several host threads
// at once, released at a random moment while the host lookup answers early,
// late, with a failure or only after the release, then VarnoDllFreeMap and
// the module unloaded at once. Meant for linux-tsan and linux-asan too; the
// number of lives is LINKPROBE_LIFECYCLE_CYCLES (a few dozen by default,
// thousands in scripts/soak). A release while the probe handle is still
// being created (discovery against a silent server) ends the creation and
// returns at once, and nothing of the component may run once it has
// returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../xqos/qos_world.h"
#include "module_host.h"
#include "os/os.h"
#include "support/test_support.h"
#include "wire_rig.h"

namespace {

using module_host::Host;
using module_host::Lookup;
using module_host::Settings;
using wire_rig::Peer;

int Cycles() {
  const char* text = std::getenv("LINKPROBE_LIFECYCLE_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 0;
  return cycles > 0 ? cycles : 30;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Random calls of the host's operations on one thread.
void DriveHost(linkprobe::ILinkProbe* probe, unsigned seed, int calls) {
  std::mt19937 random(seed);
  static const char* const kTexts[] = {"", "client-0001",
                                       "a text longer than any report field "
                                       "takes: it is cut to the field and terminated there, "
                                       "whatever the host passes in, and no byte spills over"};
  for (int i = 0; i < calls; ++i) {
    switch (random() % 6) {
      case 0:
        probe->SetData(static_cast<int>(random() % 36) - 2, static_cast<int32_t>(random()));
        break;
      case 1:
        probe->SetData(static_cast<int>(random() % 14) - 1, kTexts[random() % 3]);
        break;
      case 2:
        probe->SetData(static_cast<int>(random() % 4), static_cast<const char*>(nullptr));
        break;
      case 3:
        probe->StartReport();
        break;
      case 4:
        probe->StartReportSynchronize();
        break;
      default:
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    }
  }
}

// Discovery requests the server has received so far.
int Discoveries(const qos_world::World& world) {
  int count = 0;
  for (const qos_world::Received& r : world.Log()) {
    if (r.decoded && r.peer == 0 && r.pkg.Head.Cmd == QOS_GET_REQ) ++count;
  }
  return count;
}

// Reports the nodes have received so far.
int ReportsArrived(const qos_world::World& world) {
  int count = 0;
  for (const qos_world::Received& r : world.Log()) {
    if (r.decoded && r.peer != 0 && r.pkg.Head.Cmd == QOS_REP) ++count;
  }
  return count;
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { os_sockets_start(); }
  void TearDown() override { os_sockets_stop(); }
};

TEST_F(Lifecycle, ManyLivesThroughTheExportsStayClean) {
  // A fresh server every 50 lives keeps its log (every datagram, decoded)
  // small over thousands of them.
  std::unique_ptr<qos_world::World> world;
  int discoveries = 0;
  int reports = 0;
  auto retire = [&world, &discoveries, &reports] {
    if (world == nullptr) return;
    world->Stop();
    discoveries += Discoveries(*world);
    for (const qos_world::Received& r : world->Log()) {
      if (r.decoded && r.peer != 0 && r.pkg.Head.Cmd == QOS_REP) ++reports;
    }
    world.reset();
  };
  Host host;
  ASSERT_TRUE(host.ok());
  std::mt19937 random(20261222);
  const int cycles = Cycles();
  double longest_release_ms = 0;
  int unclean = 0;
  for (int cycle = 0; cycle < cycles && unclean == 0; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (cycle % 50 == 0) {
      retire();
      world = std::make_unique<qos_world::World>();
      qos_world::NodeSettings node;
      node.address = "127.0.0.2";
      world->AddNode(node);
      node.address = "127.0.0.3";
      world->AddNode(node);
      world->Start();
    }
    Settings settings;
    settings.lookup = static_cast<Lookup>(cycle % 5);
    settings.late_ms = static_cast<int>(random() % 60);
    settings.server_port = world->ServerPort();
    host.Configure(settings);
    ASSERT_TRUE(host.Load());
    const int discoveries_before = Discoveries(*world);

    // Two host threads ask for the component at the same moment: one instance.
    linkprobe::ILinkProbe* created[2] = {};
    std::thread racer([&host, &created, cycle] { created[1] = host.Create(cycle + 1000u); });
    created[0] = host.Create(static_cast<uint32_t>(cycle));
    racer.join();
    ASSERT_NE(created[0], nullptr);
    ASSERT_EQ(created[0], created[1]);
    linkprobe::ILinkProbe* probe = created[0];

    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (int h = 0; h < 3; ++h) {
      const unsigned seed = static_cast<unsigned>(random());
      const int calls = 5 + static_cast<int>(random() % 40);
      hosts.emplace_back([probe, seed, calls, &go] {
        while (!go.load()) std::this_thread::yield();
        DriveHost(probe, seed, calls);
      });
    }
    go = true;
    EXPECT_EQ(probe->Initialize(), 1);
    for (std::thread& t : hosts) t.join();
    // Released at once, or a little later: before the lookup answers, while
    // the probe handle is being created, or once reports flow. Every fifth
    // life waits for its discovery first, so each run has lives with a
    // probe handle whatever the timing.
    if (cycle % 5 == 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (Discoveries(*world) == discoveries_before &&
             std::chrono::steady_clock::now() < limit) {
        os_sleep_ms(1);
      }
      // And for a report: a request made before the probe handle exists
      // sends nothing, so one is asked for again until a node has one.
      const int reports_before = ReportsArrived(*world);
      while (ReportsArrived(*world) == reports_before &&
             std::chrono::steady_clock::now() < limit + std::chrono::seconds(3)) {
        probe->StartReport();
        os_sleep_ms(50);
      }
    }
    if (random() % 3 != 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    const auto start = std::chrono::steady_clock::now();
    probe->Release(1);
    longest_release_ms = std::max(longest_release_ms, MsSince(start));
    EXPECT_EQ(host.CanUnloadNow(), 1);
    // Every service given back and the worker gone, then straight to unload.
    if (!host.WaitForQuiet(2000)) {
      ++unclean;
      ADD_FAILURE() << "services or threads still held: " << host.Stats().services_live << " "
                    << host.Stats().threads_running;
    }
    host.Unload();
  }
  retire();
  // The lives did the real work: handles were created and reports arrived.
  EXPECT_GE(discoveries, cycles / 5);
  EXPECT_GT(reports, 0);
  printf("lifecycle: %d lives, %d discoveries, %d reports, longest Release %.1f ms\n", cycles,
         discoveries, reports, longest_release_ms);
  RecordProperty("longest_release_ms", std::to_string(longest_release_ms));
}

TEST_F(Lifecycle, ReleaseWhileTheProbeHandleIsBeingCreatedCancelsIt) {
  // The QoS server never answers: creating the probe handle would make three
  // discovery attempts of 2 s each before it fails.
  Peer silent("127.0.0.1");
  ASSERT_TRUE(silent.ok());
  Host host;
  ASSERT_TRUE(host.ok());
  Settings settings;
  settings.server_port = silent.port();
  settings.trace = true;
  host.Configure(settings);
  ASSERT_TRUE(host.Load());
  linkprobe::ILinkProbe* probe = host.Create(1);
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(probe->Initialize(), 1);
  probe->StartReport();
  // The worker is inside the creation once the first request arrives.
  ASSERT_TRUE(silent.Receive(5000).arrived);
  const auto start = std::chrono::steady_clock::now();
  probe->Release(1);
  const double release_ms = MsSince(start);
  // It returned at once, and only once the worker had left: the stand-in's
  // thread is done, and the discovery ended after its first request.
  EXPECT_LT(release_ms, 600.0);
  EXPECT_TRUE(host.WaitForQuiet(100));
  EXPECT_EQ(host.CanUnloadNow(), 1);
  EXPECT_TRUE(silent.Drain(1).empty());
  // Nothing runs afterwards: no trace line, no datagram; and the module can
  // go at once.
  const long long trace_size = module_host::FileSize(host.debug_file());
  if (!host.debug_file().empty()) {
    EXPECT_GT(trace_size, 0);
  }
  host.Unload();
  os_sleep_ms(300);
  EXPECT_TRUE(silent.Drain(1).empty());
  EXPECT_EQ(module_host::FileSize(host.debug_file()), trace_size);
  if (!host.debug_file().empty()) {
    const std::string trace = test_support::ReadFile(host.debug_file());
    const std::string cancelled = "[CLinkProbe]_OnCreateQos Cancelled";
    const size_t at = trace.find(cancelled);
    EXPECT_NE(at, std::string::npos) << trace;
    if (at != std::string::npos) {
      EXPECT_EQ(trace.find(cancelled, at + 1), std::string::npos) << trace;
    }
  }
  printf("release during creation: %.1f ms\n", release_ms);
  RecordProperty("release_during_creation_ms", std::to_string(release_ms));
}

}  // namespace
