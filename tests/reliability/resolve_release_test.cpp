// Release while a name is being resolved and the resolver never answers (run
// through tests/support/resolver_trap.sh, skipped elsewhere): the stand-in
// looking the QoS server's name up, and the probe engine resolving a relay
// node that the server lists by name. Each Release returns within its usual
// bound, the stand-in's lookup thread and the worker are gone at once, the
// module unloads at once and nothing of it runs when the resolver gives up
// later; after several lives, once it has, the process holds no more threads
// and handles than before.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "../xqos/qos_world.h"
#include "module_host.h"
#include "os/os.h"
#include "support/resolver_trap.h"

namespace {

using module_host::Host;
using module_host::Settings;

enum class Moment { kServerLookup, kNodeResolve };

const char* NameOf(Moment moment) {
  return moment == Moment::kServerLookup ? "server lookup" : "node resolve";
}

class ResolveRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = resolver_trap::Name();
    if (name_.empty()) GTEST_SKIP() << resolver_trap::SkipReason();
    // A relay node listed by name, besides the server's own entry.
    world_.AddListEntry(name_, 9);
    world_.Start();
  }
  void TearDown() override { world_.Stop(); }

  // One life of component 1389, released while the resolver has a question
  // it will never answer; answers how long Release took.
  double Live(Host& host, Moment moment) {
    SCOPED_TRACE(NameOf(moment));
    Settings settings;
    settings.server_port = world_.ServerPort();
    settings.dns = moment == Moment::kServerLookup ? name_ : "qos.test";
    host.Configure(settings);
    resolver_.SkipQueries();
    if (!host.Load()) {
      ADD_FAILURE() << "the module does not load";
      return 0;
    }
    linkprobe::ILinkProbe* probe = host.Create(1);
    if (probe == nullptr) {
      ADD_FAILURE() << "no component";
      host.Unload();
      return 0;
    }
    EXPECT_EQ(probe->Initialize(), 1);
    // The stand-in's lookup, or the open of the node's socket, now waits for
    // the resolver's answer.
    EXPECT_TRUE(resolver_.NextQuery(5000)) << "the resolver was never asked";
    const auto start = std::chrono::steady_clock::now();
    probe->Release(1);
    const double release_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, host.Stats().lookup_threads_alive) << "the stand-in's lookup thread is left";
    EXPECT_TRUE(host.WaitForQuiet(100)) << "services or the worker still held";
    EXPECT_EQ(host.CanUnloadNow(), 1);
    host.Unload();
    printf("resolve_release: %s, Release %.1f ms, threads %d, handles %d\n", NameOf(moment),
           release_ms, resolver_trap::ThreadCount(), resolver_trap::HandleCount());
    return release_ms;
  }

  std::string name_;
  qos_world::World world_;
  resolver_trap::Resolver resolver_;
};

TEST_F(ResolveRelease, ReleaseWhileANameResolvesIsBoundedAndLeavesNothingBehind) {
  Host host;
  ASSERT_TRUE(host.ok());
  const Moment moments[] = {Moment::kServerLookup, Moment::kNodeResolve};
  // A first life of each kind; once the resolver has given up on them, what
  // stays for the whole process (wine keeps a thread of its thread pool)
  // is in the counts.
  double longest_ms = std::max(Live(host, moments[0]), Live(host, moments[1]));
  os_sleep_ms(resolver_trap::kResolverWaitMs + 1000);
  const int threads = resolver_trap::ThreadCount();
  const int handles = resolver_trap::HandleCount();
  printf("resolve_release: before, threads %d, handles %d\n", threads, handles);
  const int kLives = 6;
  for (int life = 0; life < kLives; ++life) {
    longest_ms = std::max(longest_ms, Live(host, moments[life % 2]));
  }
  // The bound every other wait of Release keeps.
  EXPECT_LT(longest_ms, 600.0);
  // The look-ups given up end when the resolver gives up; then nothing of
  // any life is left.
  EXPECT_TRUE(
      resolver_trap::WaitForCountsAtMost(threads, handles, resolver_trap::kResolverWaitMs + 5000))
      << "threads " << threads << " -> " << resolver_trap::ThreadCount() << ", handles " << handles
      << " -> " << resolver_trap::HandleCount();
  printf("resolve_release: after the resolver gave up, threads %d, handles %d\n",
         resolver_trap::ThreadCount(), resolver_trap::HandleCount());
}

}  // namespace
