// The bounded queue: refuses past its count and its memory bound, gives
// records back in order.
#include "report/report_queue.h"

#include <gtest/gtest.h>

namespace {

service::ReportRecord Record(int n, size_t text = 0) {
  service::ReportRecord record;
  record.seq = static_cast<uint32_t>(n);
  record.clt_id.assign(text, 'c');
  return record;
}

TEST(ReportQueue, RefusesPastItsCountAndKeepsOrder) {
  service::ReportQueue queue(3, 1 << 20);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Push(Record(i)));
  EXPECT_FALSE(queue.Push(Record(3)));
  EXPECT_EQ(queue.depth(), 3u);
  std::vector<service::ReportRecord> batch;
  queue.PopBatch(2, 0, &batch);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].seq, 0u);
  EXPECT_EQ(batch[1].seq, 1u);
  EXPECT_TRUE(queue.Push(Record(4)));
  queue.PopBatch(10, 0, &batch);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].seq, 2u);
  EXPECT_EQ(batch[1].seq, 4u);
  queue.PopBatch(10, 0, &batch);
  EXPECT_TRUE(batch.empty());
}

TEST(ReportQueue, RefusesPastItsMemoryAndFreesWhatIsTaken) {
  const size_t one = Record(0, 4000).Footprint();
  service::ReportQueue queue(1000, 2 * one + one / 2);
  EXPECT_TRUE(queue.Push(Record(0, 4000)));
  EXPECT_TRUE(queue.Push(Record(1, 4000)));
  EXPECT_FALSE(queue.Push(Record(2, 4000)));
  EXPECT_TRUE(queue.Push(Record(3)));  // a small one still fits
  std::vector<service::ReportRecord> batch;
  queue.PopBatch(1, 0, &batch);
  EXPECT_TRUE(queue.Push(Record(4, 4000)));
}

}  // namespace
