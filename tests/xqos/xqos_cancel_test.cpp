// A creation stopped by its cancel request: before it starts, and at random
// points of its discovery and node query against peers that keep it waiting.
// It ends soon after the request, without a handle, with every socket closed;
// what ends a wait is the request's wake, not a look at its flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "../net/fd_census.h"
#include "fake_clocks.h"
#include "xqos_test_support.h"

namespace {

using qos_world::NodeSettings;
using qos_world::Received;
using qos_world::World;
using xqos_test::Node;

xqos_api_handle* const kUntouched = reinterpret_cast<xqos_api_handle*>(uintptr_t{0x1234});

// A creation and its request, with a wake as the component keeps one, or
// without (the flag alone, as the tools' Ctrl-C). Made before the
// descriptors are counted: the wake is the caller's, open for as long as
// the request lives.
struct Cancellable {
  explicit Cancellable(bool with_wake = true) {
    if (with_wake) {
      EXPECT_TRUE(xqos_cancel_wake_open(&wake));
    }
  }
  ~Cancellable() { xqos_cancel_wake_close(&wake); }
  void Create(uint16_t server_port) {
    const xqos_create_options options = {55, "127.0.0.1", server_port, &request, &wake};
    result = xqos_create(&options, &handle);
  }
  void Request() { xqos_cancel_request(&request, &wake); }

  xqos_cancel_flag request{0};
  OsWake wake{OS_NO_SOCKET, OS_NO_SOCKET};
  xqos_status result = XQOS_OK;
  xqos_api_handle* handle = kUntouched;
};

TEST(Cancel, RequestBeforeTheCreationSendsNothing) {
  World world;
  world.AddNode(Node("127.0.0.2"));
  world.Start();
  Cancellable creation;
  const auto descriptors = fd_census::Take();
  creation.Request();
  creation.Create(world.ServerPort());
  world.Stop();
  EXPECT_EQ(creation.result, XQOS_ERR_CANCELLED);
  EXPECT_EQ(creation.handle, kUntouched);
  EXPECT_TRUE(world.Log().empty());
  if (fd_census::Available()) {
    EXPECT_EQ(fd_census::Take(), descriptors);
  }
}

// Without a request the same call is an ordinary creation, and the handle
// keeps no pointer to the caller's request.
TEST(Cancel, UnrequestedCreationGivesAHandle) {
  World world;
  world.AddNode(Node("127.0.0.2"));
  world.Start();
  Cancellable creation;
  creation.Create(world.ServerPort());
  world.Stop();
  ASSERT_EQ(creation.result, XQOS_OK) << xqos_status_text(creation.result);
  ASSERT_NE(creation.handle, kUntouched);
  EXPECT_EQ(creation.handle->node_count, 1);
  EXPECT_EQ(creation.handle->cancel, nullptr);
  EXPECT_EQ(creation.handle->cancel_wake, nullptr);
  xqos_destroy_api_handle(&creation.handle);
}

struct Scenario {
  const char* name;
  int span_ms;  // real time the creation takes without a request
  void (*set_up)(World& world);
};

// The engine's waits run on a clock ten times fast: a silent server takes
// 600 ms, a silent node 300 ms. The peers' delays are real time.
const Scenario kScenarios[] = {
    {"silent server", 600,
     [](World& world) { world.on_server_request = [](World&, const Received&, int) {}; }},
    {"server answering its third request, silent node", 700,
     [](World& world) {
       world.AddNode(Node("127.0.0.2", NodeSettings::kSilent));
       world.on_server_request = [](World& w, const Received& request, int attempt) {
         if (attempt == 3) w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES);
       };
     }},
    {"server answering 250 ms late, node answering after 100 ms", 350,
     [](World& world) {
       NodeSettings slow = Node("127.0.0.2");
       slow.delay_ms = 100;
       world.AddNode(slow);
       world.on_server_request = [](World& w, const Received& request, int) {
         w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES, 250);
       };
     }},
};

// A request wakes the wait under way at once, or without a wake is seen
// within XQOS_CANCEL_POLL_MS; the bound leaves room for a loaded machine and
// stays well below what is left of the creation at every point drawn.
constexpr double kSeenWithinMs = 150;

TEST(Cancel, RequestDuringTheCreationEndsItInTime) {
  fake_clocks::FastMonotonic fast(10);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  double slowest_ms = 0;
  for (const Scenario& scenario : kScenarios) {
    for (int round = 0; round < 4; ++round) {
      const bool with_wake = round % 2 == 0;
      const int at_ms = std::uniform_int_distribution<int>(0, scenario.span_ms - 200)(random);
      SCOPED_TRACE(std::string(scenario.name) + ", request at " + std::to_string(at_ms) + " ms" +
                   (with_wake ? "" : ", no wake"));
      World world;
      scenario.set_up(world);
      world.Start();
      Cancellable creation(with_wake);
      const auto descriptors = fd_census::Take();
      std::chrono::steady_clock::time_point ended;
      std::thread creator([&] {
        creation.Create(world.ServerPort());
        ended = std::chrono::steady_clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(at_ms));
      const auto requested = std::chrono::steady_clock::now();
      creation.Request();
      creator.join();
      world.Stop();
      const double seen_ms = std::chrono::duration<double, std::milli>(ended - requested).count();
      if (seen_ms > slowest_ms) slowest_ms = seen_ms;
      EXPECT_EQ(creation.result, XQOS_ERR_CANCELLED) << xqos_status_text(creation.result);
      EXPECT_EQ(creation.handle, kUntouched);
      EXPECT_LT(seen_ms, kSeenWithinMs);
      if (fd_census::Available()) {
        EXPECT_EQ(fd_census::Take(), descriptors) << "a socket of the creation is still open";
      }
    }
  }
  printf("slowest end after the request: %.1f ms\n", slowest_ms);
}

// The discovery's wait against a silent server (2 s an attempt, on the real
// clock) ends when the request raises its wake, and not because anything
// looks at the flag: the flag alone, set first, leaves the wait running.
TEST(Cancel, TheWakeEndsTheDiscoveryWaitNotALookAtTheFlag) {
  World world;
  world.on_server_request = [](World&, const Received&, int) {};
  world.Start();
  Cancellable creation;
  std::atomic<bool> ended{false};
  std::chrono::steady_clock::time_point ended_at;
  std::thread creator([&] {
    creation.Create(world.ServerPort());
    ended_at = std::chrono::steady_clock::now();
    ended.store(true);
  });
  // Into the first attempt's wait, the flag set as no request sets it alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  creation.request.store(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ended.load()) << "the wait looked at the flag";
  const auto raised_at = std::chrono::steady_clock::now();
  creation.Request();
  creator.join();
  world.Stop();
  const double seen_ms = std::chrono::duration<double, std::milli>(ended_at - raised_at).count();
  EXPECT_EQ(creation.result, XQOS_ERR_CANCELLED) << xqos_status_text(creation.result);
  // The attempt's wait had more than a second left.
  EXPECT_LT(seen_ms, 1000.0);
  printf("end after the wake: %.1f ms\n", seen_ms);
}

}  // namespace
