// CLinkProbe's life: the factory method's single instance, creation racing
// creation and release, and a Release that waits for the worker thread and
// for lookup callbacks however long they take.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "component_fixture.h"
#include "loopback_qos_server.h"
#include "module/module_entry.h"
#include "os/os.h"

namespace lptest {
namespace {

class LinkProbeLifecycleTest : public ComponentTest {};

TEST_F(LinkProbeLifecycleTest, OneInstanceUntilReleasedThenANewOneIsBuiltAndRegistered) {
  linkprobe::ILinkProbe* first = Create(3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetComponentID(), linkprobe::kComponentId);
  EXPECT_EQ(Create(4), first);
  EXPECT_EQ(Fake()->Count(fakemorfab::kRegisterInstance), 1);
  EXPECT_EQ(Fake()->LastRegisteredId(), linkprobe::kComponentId);
  EXPECT_EQ(Fake()->LastRegisteredInstance(), static_cast<varno::IComponent*>(first));
  ASSERT_EQ(first->Initialize(), 1);
  EXPECT_EQ(VarnoDllCanUnloadNow(), 0);

  first->Release(0);  // the release guard keeps the component
  EXPECT_EQ(VarnoDllCanUnloadNow(), 0);
  ReleaseComponent();
  EXPECT_EQ(VarnoDllCanUnloadNow(), 1);
  EXPECT_EQ(Fake()->Count(fakemorfab::kModuleEmptied), 1);

  // A fresh object (it may reuse the address): registered again, and not
  // initialised yet.
  linkprobe::ILinkProbe* second = Create(5);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Fake()->Count(fakemorfab::kRegisterInstance), 2);
  EXPECT_EQ(Probe(second)->QueuedEvents(), 0);
  EXPECT_EQ(second->Initialize(), 1);
  EXPECT_EQ(Fake()->Count(fakemorfab::kThreadStart), 2);
}

TEST_F(LinkProbeLifecycleTest, RacingCreationsGetTheSameSingleInstance) {
  for (int round = 0; round < 20; ++round) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<varno::IComponent*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        got[i] = CreateComponent(linkprobe::kComponentId, static_cast<uint32_t>(i));
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (int i = 1; i < kThreads; ++i) ASSERT_EQ(got[i], got[0]) << "round " << round;
    EXPECT_EQ(Fake()->Count(fakemorfab::kRegisterInstance), round + 1);
    got[0]->Release(1);
    ASSERT_EQ(VarnoDllCanUnloadNow(), 1);
  }
}

// Once a Release has begun, a request for the component gets a new instance,
// never the one going away.
TEST_F(LinkProbeLifecycleTest, CreationDuringAReleaseBuildsANewInstance) {
  linkprobe::ILinkProbe* old = Create();
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->Initialize(), 1);
  component_ = nullptr;
  HoldTrace("[CLinkProbe]_OnThreadExit");  // inside the old one's Uninitialize
  std::thread releaser([old] { old->Release(1); });
  ASSERT_TRUE(WaitHeld(5000));
  varno::IComponent* fresh = CreateComponent(linkprobe::kComponentId, 9);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, static_cast<varno::IComponent*>(old));  // the old one is not freed yet
  ReleaseHeldTrace();
  releaser.join();
  EXPECT_EQ(VarnoDllCanUnloadNow(), 0) << "the new instance must stay in the live map";
  fresh->Release(1);
  EXPECT_EQ(VarnoDllCanUnloadNow(), 1);
}

// A creation that comes while a released instance is being removed from the
// live map waits for the removal, so that a new instance built at the same
// address keeps its own entry.
TEST_F(LinkProbeLifecycleTest, CreationWaitsUntilTheReleasedInstanceHasLeftTheMap) {
  linkprobe::ILinkProbe* old = Create();
  ASSERT_NE(old, nullptr);
  component_ = nullptr;
  // Held in the destructor, after the live-map entry was marked for removal.
  Fake()->SetPauseOnReturn(varno::kHostLookupServiceId);
  std::thread releaser([old] { old->Release(1); });
  ASSERT_EQ(Fake()->WaitReturnPaused(5000), 1);
  std::atomic<varno::IComponent*> fresh{nullptr};
  std::atomic<bool> created{false};
  std::thread creator([&] {
    fresh = CreateComponent(linkprobe::kComponentId, 9);
    created = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(created.load()) << "a new instance was handed out before the old one left the map";
  Fake()->ResumeReturn();
  releaser.join();
  creator.join();
  ASSERT_NE(fresh.load(), nullptr);
  EXPECT_EQ(VarnoDllCanUnloadNow(), 0);
  fresh.load()->Release(1);
  EXPECT_EQ(VarnoDllCanUnloadNow(), 1);
}

TEST_F(LinkProbeLifecycleTest, CreationRacingTheEndOfAReleaseKeepsTheMapRight) {
  Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
  for (int round = 0; round < 100; ++round) {
    varno::IComponent* old = CreateComponent(linkprobe::kComponentId, 1);
    ASSERT_NE(old, nullptr);
    const int stops = Fake()->Count(fakemorfab::kThreadStop);
    std::atomic<varno::IComponent*> fresh{nullptr};
    // The creator starts once the release has asked the worker to stop, and
    // races the rest of it: the wait, the destruction and the removal.
    std::thread creator([&] {
      while (Fake()->Count(fakemorfab::kThreadStop) == stops) std::this_thread::yield();
      fresh = CreateComponent(linkprobe::kComponentId, 2);
    });
    ASSERT_EQ(static_cast<linkprobe::ILinkProbe*>(old)->Initialize(), 1);
    old->Release(1);
    creator.join();
    ASSERT_NE(fresh.load(), nullptr);
    ASSERT_EQ(VarnoDllCanUnloadNow(), 0) << "round " << round;
    fresh.load()->Release(1);
    ASSERT_EQ(VarnoDllCanUnloadNow(), 1) << "round " << round;
  }
}

// The thread service gives up after its 500 ms limit; Release goes on
// waiting until the worker has left OnThreadExit.
TEST_F(LinkProbeLifecycleTest, ReleaseWaitsForTheWorkerPastTheStopLimit) {
  LoopbackQosServer server;
  ASSERT_TRUE(server.ok());
  WriteSettings("[XQosCfg]\ndns=qos.example\nport=" + std::to_string(server.port()) + "\n");
  Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
  const uint32_t loopback = Address("127.0.0.1");
  Fake()->SetLookupAnswer(fakemorfab::kLookupSuccess, &loopback, 1, 0, 0);
  HoldTrace("[CLinkProbe]_OnCreateQos ip=");  // the worker, as if creation took long
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(component_->Initialize(), 1);
  ASSERT_TRUE(WaitHeld(5000));
  linkprobe::ILinkProbe* probe = component_;
  component_ = nullptr;
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    probe->Release(1);
    released = true;
  });
  // Past the stop limit the thread service has returned; Release has not.
  while (Fake()->Count(fakemorfab::kThreadStop) == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(released.load());
  EXPECT_EQ(Fake()->ThreadRunning(), 1);
  ReleaseHeldTrace();
  releaser.join();
  EXPECT_EQ(Fake()->ThreadRunning(), 0);
  std::vector<std::string> traces = Traces();
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.back(), "[CLinkProbe]_OnThreadExit");
  // The creation began after Release had asked it to stop: it sent nothing
  // and made no handle.
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Cancelled").size(), 1u);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Out bRed=0").size(), 1u);
  EXPECT_EQ(server.DiscoveryRequests(), 0);
}

TEST_F(LinkProbeLifecycleTest, ReleaseWithoutAStartedThreadDoesNotWait) {
  Fake()->SetThreadMode(fakemorfab::kThreadReal, 0);  // the start fails
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(component_->Initialize(), 0);
  ReleaseComponent();  // would hang if it waited for a thread that never ran
  EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_OnThreadExit").empty());
}

// A lookup callback already running when Release removes the listener keeps
// the object alive until it returns; with a lookup service that synchronises
// its removal and with one that does not.
TEST_F(LinkProbeLifecycleTest, ReleaseWaitsForARunningLookupCallback) {
  for (int synchronised : {1, 0}) {
    SCOPED_TRACE(synchronised);
    WriteSettings("[XQosCfg]\ndns=qos.example\n");
    Fake()->SetSynchronisedRemove(synchronised);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ASSERT_EQ(Fake()->ThreadEntry(), 1);
    HoldTrace("[CLinkProbe]_OnHostLookupSuccess");
    const uint32_t one = Address("127.0.0.21");
    std::thread lookup([&] { Fake()->FireSuccess(&one, 1); });
    ASSERT_TRUE(WaitHeld(5000));
    linkprobe::ILinkProbe* probe = component_;
    component_ = nullptr;
    std::atomic<bool> released{false};
    std::thread releaser([&] {
      probe->Release(1);
      released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(released.load());
    ReleaseHeldTrace();
    lookup.join();
    releaser.join();
    EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnHostLookupSuccess ip=127.0.0.21").size(), 1u);
    EXPECT_EQ(Fake()->ListenerCount(), 0);
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    ClearCapture();
  }
}

TEST_F(LinkProbeLifecycleTest, NoCallbackReachesAReleasedComponent) {
  WriteSettings("[XQosCfg]\ndns=qos.example\n");
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(component_->Initialize(), 1);
  ASSERT_EQ(Fake()->ThreadEntry(), 1);
  ReleaseComponent();
  const uint32_t one = Address("127.0.0.21");
  EXPECT_EQ(Fake()->FireSuccess(&one, 1), 0);
  EXPECT_EQ(Fake()->FireFail(1), 0);
}

}  // namespace
}  // namespace lptest
