// Release while the worker creates the probe handle, at random points of the
// creation, against peers that keep it waiting: a silent QoS server, one that
// answers only its third request (and lists a silent node), and one that
// answers 2.5 s late (and lists a node that answers after 1 s). A game that
// shuts down must not hang in Release: it returns within 600 ms, the creation
// ends without a handle, says so in one line, and leaves no socket open.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../net/fd_census.h"
#include "../xqos/qos_world.h"
#include "component_fixture.h"
#include "loopback_qos_server.h"

namespace lptest {
namespace {

using qos_world::NodeSettings;
using qos_world::Received;
using qos_world::World;

constexpr double kReleaseBoundMs = 600;

struct Scenario {
  const char* name;
  // How long the creation would take without a Release: the random points
  // are drawn below it.
  int span_ms;
  void (*set_up)(World& world);
};

NodeSettings Node(NodeSettings::Mode mode, int delay_ms) {
  NodeSettings node_setup;
  node_setup.address = "127.0.0.2";
  node_setup.mode = mode;
  node_setup.delay_ms = delay_ms;
  return node_setup;
}

const Scenario kScenarios[] = {
    {"silent server", 6000,
     [](World& world) { world.on_server_request = [](World&, const Received&, int) {}; }},
    {"server answering its third request, silent node", 7000,
     [](World& world) {
       world.AddNode(Node(NodeSettings::kSilent, 0));
       world.on_server_request = [](World& w, const Received& request, int attempt) {
         if (attempt == 3) w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES);
       };
     }},
    {"server answering 2.5 s late, node answering after 1 s", 3500,
     [](World& world) {
       world.AddNode(Node(NodeSettings::kAnswer, 1000));
       world.on_server_request = [](World& w, const Received& request, int) {
         w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES, 2500);
       };
     }},
};

class LinkProbeReleaseTest : public ComponentTest {};

TEST_F(LinkProbeReleaseTest, ReleaseDuringTheCreationReturnsAtOnceAndCancelsIt) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const uint32_t loopback = Address("127.0.0.1");
  double longest_ms = 0;
  for (const Scenario& scenario : kScenarios) {
    for (int round = 0; round < 2; ++round) {
      // Leave 300 ms before the creation would end, so the Release falls
      // inside it whatever the scheduling.
      const int at_ms = std::uniform_int_distribution<int>(0, scenario.span_ms - 300)(random);
      SCOPED_TRACE(std::string(scenario.name) + ", Release " + std::to_string(at_ms) +
                   " ms into the creation");
      World world;
      scenario.set_up(world);
      world.Start();
      const auto descriptors = fd_census::Take();
      WriteSettings("[XQosCfg]\ndns=qos.example\nport=" + std::to_string(world.ServerPort()) +
                    "\n");
      Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
      Fake()->SetLookupAnswer(fakemorfab::kLookupSuccess, &loopback, 1, 0, 0);
      ASSERT_NE(Create(), nullptr);
      ASSERT_EQ(component_->Initialize(), 1);
      ASSERT_TRUE(WaitForTrace("[CLinkProbe]_OnCreateQos ip=", 5000));
      std::this_thread::sleep_for(std::chrono::milliseconds(at_ms));

      const auto start = std::chrono::steady_clock::now();
      ReleaseComponent();
      const double release_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (release_ms > longest_ms) longest_ms = release_ms;
      printf("%s, Release %d ms into the creation: %.1f ms\n", scenario.name, at_ms, release_ms);
      EXPECT_LT(release_ms, kReleaseBoundMs);
      EXPECT_EQ(Fake()->ThreadRunning(), 0);
      EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Cancelled").size(), 1u);
      EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_OnCreateQos Out bRed=1").empty());
      EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_Initialize Error").empty());
      EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnThreadExit").size(), 1u);
      world.Stop();
      if (fd_census::Available()) {
        EXPECT_EQ(fd_census::Take(), descriptors) << "a socket of the creation is still open";
      }
      Fake()->Reset();
      Fake()->SetRootDirectory(RootDirectory().c_str());
      ClearCapture();
    }
  }
  printf("longest Release: %.1f ms\n", longest_ms);
}

// A creation failed and the next is 30 s away: Release does not wait for it,
// and no creation starts any more.
TEST_F(LinkProbeReleaseTest, ReleaseDuringTheWaitForARetryReturnsWithinTheSameBound) {
  const uint32_t loopback = Address("127.0.0.1");
  for (int at_ms : {0, 150}) {
    SCOPED_TRACE("Release " + std::to_string(at_ms) + " ms into the wait");
    LoopbackQosServer server(LoopbackQosServer::kAlwaysGarbage);
    ASSERT_TRUE(server.ok());
    WriteSettings("[XQosCfg]\ndns=qos.example\nport=" + std::to_string(server.port()) +
                  "\nretry=30\n");
    Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
    Fake()->SetLookupAnswer(fakemorfab::kLookupSuccess, &loopback, 1, 0, 0);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ASSERT_TRUE(WaitForTrace("[CLinkProbe]_OnCreateQos Retry in ", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(at_ms));

    const auto start = std::chrono::steady_clock::now();
    ReleaseComponent();
    const double release_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf("Release %d ms into the wait for a retry: %.1f ms\n", at_ms, release_ms);
    EXPECT_LT(release_ms, kReleaseBoundMs);
    EXPECT_EQ(Fake()->ThreadRunning(), 0);
    EXPECT_EQ(server.DiscoveryRequests(), 1);
    EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry 1").empty());
    EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnThreadExit").size(), 1u);
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    ClearCapture();
  }
}

}  // namespace
}  // namespace lptest
