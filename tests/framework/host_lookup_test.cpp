// The host-lookup service (66): lookups on a thread of its own, listener
// callbacks, and the guarantees around RemoveListener and destruction.
#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_lookup_service.h"
#include "morfab_fixture.h"
#include "os/os.h"

namespace morfab_test {
namespace {

// A text that does not parse fails the test but still yields 0, so the caller carries on. ASSERT
// is no choice here, since it cannot be used in a function that returns a value.
uint32_t Address(const char* dotted) {
  uint32_t address = 0;
  EXPECT_EQ(os_inet_addr(dotted, &address), OS_OK) << dotted;
  return address;
}

// Notes every callback: a list of address lists (failures as {code}).
class RecordingSink final : public varno::IHostLookupSink {
 public:
  // The success flag is needed beside the list because a lookup can succeed with no addresses, as
  // KnobsForceFailureOrEmptySuccess shows. The code is 0 for successes.
  struct Call {
    bool success;
    int32_t code;
    std::vector<uint32_t> addresses;
    std::thread::id thread;
  };
  int IsAlive() override { return 1; }
  void OnHostLookupSuccess(const uint32_t* addresses, uint32_t count) override {
    // The addresses are copied during the callback, so the test can read them after the service
    // has moved on. A count of 0 gives an empty list.
    Call call{true, 0, std::vector<uint32_t>(addresses, addresses + count),
              std::this_thread::get_id()};
    Note(call);
  }
  void OnHostLookupFail(int32_t error_code) override {
    Note(Call{false, error_code, {}, std::this_thread::get_id()});
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.size();
  }
  // Returns a copy made under the lock, so a test can walk through it while the service's thread
  // adds further calls.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  // Waits for at least this many calls, so it cannot show that no more came. Tests that need an
  // exact number check the size afterwards.
  bool WaitFor(size_t count) {
    return WaitUntil([&] { return Count() >= count; });
  }
  // Called inside a callback, on the service's thread.
  std::function<void()> during_callback;

 private:
  // The inner block ends the lock before the hook runs. Were it held, Count and Calls would block
  // the test thread for as long as the hook sleeps. The call is stored first, so WaitFor can
  // return while the hook is still running.
  void Note(const Call& call) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back(call);
    }
    if (during_callback) during_callback();
  }
  // Guards calls_ only. The hook is not covered, so tests set it before they register the sink.
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class HostLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Loaded().create, nullptr);
    ASSERT_NE(holder_.get(), nullptr);
  }
  varno::IHostLookupService* service() const {
    return static_cast<varno::IHostLookupService*>(holder_.get());
  }
  varno::IHostLookupListeners* listeners() const {
    // Reaches the second interface from the plain component pointer, which relies on the object
    // layout that HostLookupLayout checks.
    return varno::HostLookupListenersOf(holder_.get());
  }
  // Declared before holder_, so the settings are in place when the service is created and are
  // destroyed after the holder.
  SettingsFile settings_{"[Hosts]\nrelay.test=127.0.0.2, 127.0.0.3\nsecond.test=127.0.0.9\n"};
  ServiceHolder holder_{66};
};

TEST(HostLookupLayout, ListenersDirectlyFollowTheFirstTable) {
  morfab::HostLookupService service;
  varno::IComponent* component = &service;
  // The cast gives the address the compiler knows for the listener interface; the helper works it
  // out from the component pointer alone. If a change to the class moved that base, the two would
  // differ.
  EXPECT_EQ(varno::HostLookupListenersOf(component),
            static_cast<varno::IHostLookupListeners*>(&service));
}

TEST_F(HostLookupTest, LocalhostResolvesToLoopback) {
  RecordingSink sink;
  // Registered before the lookup, because an answer that finds no listener goes to nobody and is
  // not repeated.
  listeners()->AddListener(&sink, 0);
  service()->Lookup("localhost");
  ASSERT_TRUE(sink.WaitFor(1));
  std::vector<RecordingSink::Call> calls = sink.Calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].success) << calls[0].code;
  ASSERT_FALSE(calls[0].addresses.empty());
  EXPECT_EQ(calls[0].addresses[0], Address("127.0.0.1"));
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  listeners()->RemoveListener(&sink);
}

TEST_F(HostLookupTest, OutcomesByName) {
  struct Case {
    const char* name;
    bool success;
    std::vector<const char*> addresses;
  };
  const Case cases[] = {
      {"relay.test", true, {"127.0.0.2", "127.0.0.3"}},  // fixed answer from [Hosts]
      {"RELAY.TEST", true, {"127.0.0.2", "127.0.0.3"}},  // keys are case-insensitive
      {"127.0.0.5", true, {"127.0.0.5"}},                // dotted text resolves to itself
      {"nonexistent.invalid", false, {}},
      {"", false, {}},
  };
  RecordingSink sink;
  listeners()->AddListener(&sink, 0);
  for (const Case& c : cases) service()->Lookup(c.name);
  // The sixth lookup, index 5, is checked apart from the table, which covers indexes 0 to 4.
  service()->Lookup(nullptr);
  ASSERT_TRUE(sink.WaitFor(6));
  std::vector<RecordingSink::Call> calls = sink.Calls();
  ASSERT_EQ(calls.size(), 6u);
  // Comparing call i with case i also requires that answers come in the order of the requests,
  // although some names take longer to look up than others.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(calls[i].success, cases[i].success);
    if (!cases[i].success) {
      EXPECT_NE(calls[i].code, 0);
    }
    ASSERT_EQ(calls[i].addresses.size(), cases[i].addresses.size());
    for (size_t k = 0; k < cases[i].addresses.size(); ++k) {
      EXPECT_EQ(calls[i].addresses[k], Address(cases[i].addresses[k]));
    }
  }
  EXPECT_FALSE(calls[5].success);
  EXPECT_EQ(calls[5].code, morfab::kLookupFailEmptyName);
  listeners()->RemoveListener(&sink);
}

TEST_F(HostLookupTest, KnobsForceFailureOrEmptySuccess) {
  RecordingSink sink;
  listeners()->AddListener(&sink, 0);
  settings_.Rewrite("[Lookup]\nFailCode=11001\n");
  service()->Lookup("localhost");
  // The first answer must be in before the settings change, or the waiting lookup could be
  // answered under the second set.
  ASSERT_TRUE(sink.WaitFor(1));
  settings_.Rewrite("[Lookup]\nEmptySuccess=1\n");
  service()->Lookup("localhost");
  ASSERT_TRUE(sink.WaitFor(2));
  std::vector<RecordingSink::Call> calls = sink.Calls();
  EXPECT_FALSE(calls[0].success);
  EXPECT_EQ(calls[0].code, 11001);
  EXPECT_TRUE(calls[1].success);
  EXPECT_TRUE(calls[1].addresses.empty());
  listeners()->RemoveListener(&sink);
}

TEST_F(HostLookupTest, TheNameIsCopied) {
  RecordingSink sink;
  listeners()->AddListener(&sink, 0);
  // Rewrite replaces the whole contents, so the host entry has to be given again. The delay makes
  // it likely that the name is overwritten before the lookup uses it.
  settings_.Rewrite("[Lookup]\nDelayMs=30\n[Hosts]\nrelay.test=127.0.0.2\n");
  char name[32] = "relay.test";
  service()->Lookup(name);
  // Fills 31 of the 32 bytes and leaves the last zero, so the buffer stays a valid but different
  // name.
  memset(name, 'x', sizeof name - 1);  // the caller's text is gone
  ASSERT_TRUE(sink.WaitFor(1));
  ASSERT_TRUE(sink.Calls()[0].success);
  EXPECT_EQ(sink.Calls()[0].addresses, std::vector<uint32_t>{Address("127.0.0.2")});
  listeners()->RemoveListener(&sink);
}

TEST_F(HostLookupTest, EveryListenerOnceAndNoneWithout) {
  RecordingSink first;
  RecordingSink second;
  service()->Lookup("relay.test");  // no listener yet: answered to nobody
  listeners()->AddListener(nullptr, 0);
  listeners()->AddListener(&first, 0);
  listeners()->AddListener(&first, 0);  // registered once
  listeners()->AddListener(&second, 0);
  service()->Lookup("second.test");
  // The first lookup may or may not have found the listeners; each sink sees
  // the second lookup exactly once, after the first one if at all.
  const std::vector<uint32_t> relay = {Address("127.0.0.2"), Address("127.0.0.3")};
  const std::vector<uint32_t> answer = {Address("127.0.0.9")};
  for (RecordingSink* sink : {&first, &second}) {
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<RecordingSink::Call> calls = sink->Calls();
      return !calls.empty() && calls.back().addresses == answer;
    }));
    std::vector<RecordingSink::Call> calls = sink->Calls();
    // Were the first sink registered twice, it could get three or four calls, or second.test
    // twice, in which case the check of calls[0] fails.
    ASSERT_LE(calls.size(), 2u);
    if (calls.size() == 2) {
      EXPECT_EQ(calls[0].addresses, relay);
    }
  }
  listeners()->RemoveListener(&first);
  listeners()->RemoveListener(&second);
  listeners()->RemoveListener(&second);  // not registered: nothing
}

TEST_F(HostLookupTest, NoCallbackAfterRemoveListener) {
  // The delay keeps the lookup waiting while one listener leaves and the other arrives.
  settings_.Rewrite("[Lookup]\nDelayMs=100\n");
  RecordingSink removed;
  RecordingSink witness;
  listeners()->AddListener(&removed, 0);
  service()->Lookup("localhost");
  listeners()->RemoveListener(&removed);
  // Joins after the lookup was asked for and still gets the answer, so listeners are taken at the
  // time of answering. Its call marks the moment when the removed sink would have been called too.
  listeners()->AddListener(&witness, 0);
  ASSERT_TRUE(witness.WaitFor(1));  // the lookup has been answered
  EXPECT_EQ(removed.Count(), 0u);
  listeners()->RemoveListener(&witness);
}

TEST_F(HostLookupTest, RemoveListenerWaitsForARunningCallback) {
  RecordingSink sink;
  std::atomic<bool> in_callback{false};
  std::atomic<bool> callback_done{false};
  sink.during_callback = [&] {
    in_callback = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    callback_done = true;
  };
  listeners()->AddListener(&sink, 0);
  service()->Lookup("localhost");
  // Without this wait the removal could come before the callback starts, and there would be
  // nothing to wait for.
  ASSERT_TRUE(WaitUntil([&] { return in_callback.load(); }));
  listeners()->RemoveListener(&sink);
  // The flag is set only after the 100 ms sleep, so a RemoveListener that returned at once would
  // find it false. Callers depend on this when they destroy a sink right after removing it.
  EXPECT_TRUE(callback_done.load());
}

TEST_F(HostLookupTest, CallbacksMayChangeTheListeners) {
  RecordingSink self_removing;
  RecordingSink next;
  self_removing.during_callback = [&] {
    // Runs on the service's thread inside the callback. Waiting for the running callback to end,
    // as a removal from another thread does, would block forever here.
    listeners()->RemoveListener(&self_removing);
    listeners()->RemoveListener(&next);  // skipped in this round
  };
  listeners()->AddListener(&self_removing, 0);
  // Registered second, so its turn in the round comes after the hook has already removed it.
  listeners()->AddListener(&next, 0);
  service()->Lookup("relay.test");
  service()->Lookup("second.test");
  ASSERT_TRUE(self_removing.WaitFor(1));
  RecordingSink witness;
  listeners()->AddListener(&witness, 0);
  service()->Lookup("second.test");
  // The witness may get the earlier second.test lookup or the one just asked for; either will do.
  ASSERT_TRUE(witness.WaitFor(1));
  EXPECT_EQ(self_removing.Count(), 1u);
  EXPECT_EQ(next.Count(), 0u);
  listeners()->RemoveListener(&witness);
}

TEST_F(HostLookupTest, GivenBackWhileALookupWaits) {
  settings_.Rewrite("[Lookup]\nDelayMs=5000\n");
  RecordingSink sink;
  listeners()->AddListener(&sink, 0);
  service()->Lookup("localhost");
  service()->Lookup("localhost");
  // Makes sure the service's thread is running, so the return below has a live thread to end.
  ASSERT_TRUE(WaitUntil([] { return Loaded().Stats().lookup_threads_alive >= 1; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(holder_.GiveBack(), 1);  // the listener is still registered
  // One delay alone lasts 5000 ms and two lookups are waiting, so staying under 2500 ms means the
  // wait was cut short and not sat out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // Lookups still waiting at the return are dropped without a callback, not even a failure.
  EXPECT_EQ(sink.Count(), 0u);
  EXPECT_TRUE(WaitUntil([] { return Loaded().Stats().lookup_threads_alive == 0; }));
}

TEST_F(HostLookupTest, GivenBackWithoutALookup) {
  RecordingSink sink;
  listeners()->AddListener(&sink, 0);
  // With no lookup ever asked for, the return must still succeed, and the registered listener must
  // not be called.
  EXPECT_EQ(holder_.GiveBack(), 1);
  EXPECT_EQ(sink.Count(), 0u);
}

}  // namespace
}  // namespace morfab_test
