// The memory of reports stored lately, on times the test gives: a copy is
// seen within the window and not after it, anything else is new, the memory
// stays bounded under a flood of new keys, and workers holding copies at the
// same moment take one of them.
#include "report/duplicate_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using service::DuplicateFilter;
using service::ReportKey;

const std::string kBytes = "report bytes, Seq 7";

ReportKey Key(const DuplicateFilter& filter, uint32_t address, uint16_t port, uint32_t seq,
              const std::string& bytes = kBytes) {
  return filter.KeyOf(address, port, seq, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int32_t>(bytes.size()));
}

TEST(DuplicateFilter, ACopyIsSeenWithinTheWindowAndAnythingElseIsNew) {
  DuplicateFilter filter(5.0);
  ASSERT_FALSE(filter.SeenOrTake(Key(filter, 1, 4000, 7), 100.0));
  const struct {
    const char* what;
    ReportKey key;
    double at;
    bool seen;
  } cases[] = {
      {"the same at once", Key(filter, 1, 4000, 7), 100.0, true},
      {"the same just inside the window", Key(filter, 1, 4000, 7), 104.99, true},
      {"another Seq", Key(filter, 1, 4000, 8), 101.0, false},
      {"other bytes, the same Seq", Key(filter, 1, 4000, 7, "report bytes, Seq 7!"), 101.0, false},
      {"other bytes of the same length", Key(filter, 1, 4000, 7, "report bytes, Seq 8"), 101.0,
       false},
      {"another port", Key(filter, 1, 4001, 7), 101.0, false},
      {"another address", Key(filter, 2, 4000, 7), 101.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.SeenOrTake(c.key, c.at), c.seen) << c.what;
  // Once the window has passed since it was stored, the copy is stored again
  // and remembered from then.
  EXPECT_FALSE(filter.SeenOrTake(Key(filter, 1, 4000, 7), 105.0));
  EXPECT_TRUE(filter.SeenOrTake(Key(filter, 1, 4000, 7), 109.9));
}

TEST(DuplicateFilter, AKeyLetGoIsNewAgain) {
  DuplicateFilter filter(5.0);
  const ReportKey key = Key(filter, 1, 4000, 7);
  ASSERT_FALSE(filter.SeenOrTake(key, 10.0));
  filter.Release(key, 10.0);
  EXPECT_FALSE(filter.SeenOrTake(key, 10.5));
  // Letting go of an older take leaves the newer one alone.
  filter.Release(key, 10.0);
  EXPECT_TRUE(filter.SeenOrTake(key, 11.0));
}

TEST(DuplicateFilter, AFloodOfNewKeysShortensTheWindowNotTheMemory) {
  DuplicateFilter filter(5.0, 1024);
  for (uint32_t n = 0; n < 200000; ++n) ASSERT_FALSE(filter.SeenOrTake(Key(filter, n, 1, n), 1.0));
  EXPECT_LE(filter.size(), 1024u);
  // The latest are still remembered, the first long forgotten.
  EXPECT_TRUE(filter.SeenOrTake(Key(filter, 199999, 1, 199999), 1.0));
  EXPECT_FALSE(filter.SeenOrTake(Key(filter, 0, 1, 0), 1.0));
}

TEST(DuplicateFilter, WorkersHoldingCopiesAtOnceTakeOne) {
  DuplicateFilter filter;
  constexpr int kWorkers = 8;
  constexpr uint32_t kKeys = 2000;
  std::vector<std::atomic<int>> taken(kKeys);
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      ++ready;
      while (ready.load() < kWorkers) {
      }
      for (uint32_t n = 0; n < kKeys; ++n) {
        if (!filter.SeenOrTake(Key(filter, 0x7F000001, 5000, n), 1.0)) ++taken[n];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  int wrong = 0;
  for (uint32_t n = 0; n < kKeys; ++n) wrong += taken[n].load() == 1 ? 0 : 1;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
