// With `retry` set, a failed creation of the probe handle is tried again:
// after the first delay, doubling up to the cap, each delay spread by ±20 %
// and never longer than the cap; a failed lookup of the server's name is
// asked again first. The worker runs by hand and the monotonic clock stands
// still until the test moves it, so the delays of seconds take no time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../xqos/fake_clocks.h"
#include "component/retry_backoff.h"
#include "component_fixture.h"
#include "loopback_qos_server.h"

namespace lptest {
namespace {

constexpr uint64_t kSecondUs = 1000000;

// The seconds of the last "Retry in N s" line, or -1.
int LastRetryDelayS() {
  const std::string prefix = "[CLinkProbe]_OnCreateQos Retry in ";
  const std::vector<std::string> lines = TracesStartingWith(prefix);
  return lines.empty() ? -1 : std::stoi(lines.back().substr(prefix.size()));
}

TEST(RetryBackoff, SettingsFromWhatWasRead) {
  const struct {
    int32_t first_s, max_s;
    int32_t first_ms, max_ms;
  } cases[] = {
      {30, 600, 30000, 600000},              // a first delay and its cap
      {0, 600, 0, 0},                        // off: the single creation
      {-5, 600, 0, 0},                       // off as well
      {30, 0, 30000, 600000},                // no cap given: the default cap
      {30, 10, 30000, 30000},                // a cap below the first delay
      {100000, 200000, 86400000, 86400000},  // a day at most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_s) + "/" + std::to_string(c.max_s));
    const linkprobe::RetrySettings settings = linkprobe::MakeRetrySettings(c.first_s, c.max_s);
    EXPECT_EQ(settings.first_ms, c.first_ms);
    EXPECT_EQ(settings.max_ms, c.max_ms);
  }
}

TEST(RetryBackoff, DelaysDoubleUpToTheCapWithinTheSpreadAndNeverPastTheCap) {
  const struct {
    int32_t first_s, max_s, retry;
    int64_t lowest_ms, highest_ms;  // the spread's ends: 80 % and 120 % or the cap
  } cases[] = {
      {30, 600, 0, 24000, 36000},
      {30, 600, 1, 48000, 72000},
      {30, 600, 4, 384000, 576000},
      {30, 600, 5, 480000, 600000},  // 600 s: the cap cuts the spread's upper end
      {30, 600, 40, 480000, 600000},
      {30, 600, 2147483647, 480000, 600000},
      {10, 12, 0, 8000, 12000},  // 120 % of the first delay is the cap itself
      {10, 12, 1, 9600, 12000},
      {10, 11, 0, 8000, 11000},  // 120 % of the first delay is past the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_s) + "/" + std::to_string(c.max_s) + " retry " +
                 std::to_string(c.retry));
    const linkprobe::RetrySettings settings = linkprobe::MakeRetrySettings(c.first_s, c.max_s);
    // The lowest draw gives the lower end, the highest just under the upper.
    EXPECT_EQ(linkprobe::RetryDelayMs(settings, c.retry, 0), c.lowest_ms);
    const int32_t highest = linkprobe::RetryDelayMs(settings, c.retry, 0xFFFFFFFFu);
    EXPECT_LT(highest, c.highest_ms);
    EXPECT_GT(highest, c.highest_ms - 2);
  }
  // The generator spreads the delays over the whole range, and none of them,
  // at any retry, is longer than the cap.
  const linkprobe::RetrySettings settings = linkprobe::MakeRetrySettings(30, 600);
  uint32_t state = 12345;
  int32_t lowest = 1 << 30, highest = 0, longest = 0;
  for (int i = 0; i < 1000; ++i) {
    const int32_t delay = linkprobe::RetryDelayMs(settings, 0, linkprobe::NextDraw(&state));
    if (delay < lowest) lowest = delay;
    if (delay > highest) highest = delay;
    for (int32_t retry = 1; retry < 8; ++retry) {
      const int32_t later = linkprobe::RetryDelayMs(settings, retry, linkprobe::NextDraw(&state));
      if (later > longest) longest = later;
    }
  }
  EXPECT_LT(lowest, 25000);
  EXPECT_GT(highest, 35000);
  EXPECT_LE(longest, 600000);
  EXPECT_GT(longest, 590000);
}

class LinkProbeRetryTest : public ComponentTest {
 protected:
  // Created, initialised, the worker entered, the lookup answered with
  // 127.0.0.1 or failed (the built-in address then).
  void StartAgainst(const LoopbackQosServer& server, const std::string& retry_settings,
                    bool lookup_fails) {
    WriteSettings("[XQosCfg]\ndns=qos.example\nport=" + std::to_string(server.port()) + "\n" +
                  retry_settings);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ASSERT_EQ(Fake()->ThreadEntry(), 1);
    const uint32_t loopback = Address("127.0.0.1");
    ASSERT_EQ(lookup_fails ? Fake()->FireFail(11) : Fake()->FireSuccess(&loopback, 1), 1);
  }

  fake_clocks::ManualMonotonic clock_;
};

TEST_F(LinkProbeRetryTest, FailedCreationsAreTriedAgainWithGrowingDelaysUntilOneWorks) {
  // The first two creations fail, the third gets the node list.
  LoopbackQosServer server(2);
  ASSERT_TRUE(server.ok());
  StartAgainst(server, "retry=10\nretrymax=15\n", false);
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(server.DiscoveryRequests(), 1);
  const int first = LastRetryDelayS();
  EXPECT_GE(first, 8);
  EXPECT_LE(first, 12);

  // Not before the shortest delay the spread allows.
  clock_.Advance(7 * kSecondUs + kSecondUs / 2);
  ASSERT_EQ(Fake()->ThreadRun(3), 1);
  EXPECT_EQ(server.DiscoveryRequests(), 1);
  EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry 1").empty());

  clock_.Advance(5 * kSecondUs);  // past the longest
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(server.DiscoveryRequests(), 2);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry 1 bRed=0").size(), 1u);
  // Doubled to 20 s and cut to the cap of 15 s, then spread below the cap.
  const int second = LastRetryDelayS();
  EXPECT_GE(second, 12);
  EXPECT_LE(second, 15);

  // A report asked for meanwhile finds no handle, as before the first try.
  component_->StartReport();
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(TracesStartingWith("[LinkProbe]_OnStartReport Error m_hXqosHandler=0").size(), 1u);

  clock_.Advance(15 * kSecondUs);  // the cap: no wait is longer
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(server.DiscoveryRequests(), 3);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry 2 bRed=1").size(), 1u);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Out bRed=1").size(), 1u);
  // The lookup had found the server: it was not asked again.
  EXPECT_EQ(Fake()->Count(fakemorfab::kLookup), 1);

  component_->StartReport();
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  EXPECT_EQ(server.WaitForReports(1, 5000), 1);
  // Once the handle exists nothing is tried again.
  clock_.Advance(3600 * kSecondUs);
  ASSERT_EQ(Fake()->ThreadRun(3), 1);
  EXPECT_EQ(server.DiscoveryRequests(), 3);
}

// `retrymax` is the longest wait: with retry=10 and retrymax=12 every wait
// lies between 80 % of its delay (8 s for the first, 9.6 s at the cap) and
// 12 s, and the retry comes once the clock has moved by 12 s, never later.
TEST_F(LinkProbeRetryTest, EveryWaitEndsWithinRetrymax) {
  LoopbackQosServer server(LoopbackQosServer::kAlwaysGarbage);  // every creation fails
  ASSERT_TRUE(server.ok());
  StartAgainst(server, "retry=10\nretrymax=12\n", false);
  ASSERT_EQ(Fake()->ThreadRun(1), 1);
  ASSERT_EQ(server.DiscoveryRequests(), 1);
  for (int retry = 1; retry <= 24; ++retry) {
    SCOPED_TRACE("retry " + std::to_string(retry));
    const int shown = LastRetryDelayS();
    EXPECT_GE(shown, retry == 1 ? 8 : 10);
    EXPECT_LE(shown, 12);
    const uint64_t too_soon_us = retry == 1 ? 7900000 : 9500000;
    clock_.Advance(too_soon_us);
    ASSERT_EQ(Fake()->ThreadRun(2), 1);
    EXPECT_EQ(server.DiscoveryRequests(), retry);
    clock_.Advance(12 * kSecondUs - too_soon_us);
    ASSERT_EQ(Fake()->ThreadRun(1), 1);
    ASSERT_EQ(server.DiscoveryRequests(), retry + 1);
  }
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry 24 bRed=0").size(), 1u);
}

// The retry waits for the new lookup's answer, or for as long as the first
// delay when none comes, and then goes on with the address it has.
TEST_F(LinkProbeRetryTest, AFailedLookupIsAskedAgainBeforeTheRetry) {
  if (std::string(linkprobe::kDefaultServerAddress) != "127.0.0.1") {
    GTEST_SKIP() << "the built-in server address is not the loopback one";
  }
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the lookup answers" : "the lookup does not answer");
    LoopbackQosServer server(1);
    ASSERT_TRUE(server.ok());
    StartAgainst(server, "retry=5\n", true);
    ASSERT_EQ(Fake()->ThreadRun(1), 1);
    ASSERT_EQ(server.DiscoveryRequests(), 1);
    ASSERT_EQ(Fake()->Count(fakemorfab::kLookup), 1);

    clock_.Advance(7 * kSecondUs);
    ASSERT_EQ(Fake()->ThreadRun(1), 1);
    EXPECT_EQ(Fake()->Count(fakemorfab::kLookup), 2);
    EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry lookup host qos.example").size(),
              1u);
    clock_.Advance(4 * kSecondUs);
    ASSERT_EQ(Fake()->ThreadRun(3), 1);
    EXPECT_EQ(server.DiscoveryRequests(), 1);

    const uint32_t loopback = Address("127.0.0.1");
    if (answered) {
      ASSERT_EQ(Fake()->FireSuccess(&loopback, 1), 1);
    } else {
      clock_.Advance(2 * kSecondUs);
    }
    ASSERT_EQ(Fake()->ThreadRun(1), 1);
    EXPECT_EQ(server.DiscoveryRequests(), 2);
    EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnCreateQos Retry 1 bRed=1").size(), 1u);
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    ClearCapture();
  }
}

}  // namespace
}  // namespace lptest
