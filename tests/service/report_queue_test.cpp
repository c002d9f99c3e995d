// The bounded queue: refuses past its count and its memory bound, gives
// reports back in order, in batches no larger than asked, and a feed's
// refused reports are counted and their room used again.
#include "report/report_queue.h"

#include <gtest/gtest.h>
#include <string.h>

#include "report/report_feed.h"
#include "service_wire.h"

namespace {

service::ReportRecord Record(int n, size_t text = 0) {
  service::ReportRecord record;
  record.seq = static_cast<uint32_t>(n);
  record.clt_id.assign(text, 'c');
  return record;
}

// The Seqs of a batch taken from the queue; the batch is given back.
std::vector<uint32_t> Take(service::ReportQueue* queue, size_t most) {
  service::ReportBatch batch;
  queue->PopBatch(most, 0, &batch);
  std::vector<uint32_t> seqs;
  for (const service::ReportRow& row : batch) seqs.push_back(row.seq);
  EXPECT_EQ(seqs.size(), batch.size());
  queue->Finish(&batch);
  return seqs;
}

size_t RowBytes(const service::ReportRecord& record) {
  service::RowBuilder builder;
  builder.Build(record);
  return builder.size();
}

TEST(ReportQueue, RefusesPastItsCountAndKeepsOrder) {
  service::ReportQueue queue(3, 1 << 20);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Push(Record(i)));
  EXPECT_FALSE(queue.Push(Record(3)));
  EXPECT_EQ(queue.depth(), 3u);
  EXPECT_EQ(Take(&queue, 2), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(queue.Push(Record(4)));
  EXPECT_EQ(Take(&queue, 10), (std::vector<uint32_t>{2, 4}));
  EXPECT_TRUE(Take(&queue, 10).empty());
  EXPECT_EQ(queue.depth(), 0u);
}

TEST(ReportQueue, RefusesPastItsMemoryAndFreesWhatIsTaken) {
  const size_t one = RowBytes(Record(0, 4000));
  service::ReportQueue queue(1000, 2 * one + one / 2);
  EXPECT_TRUE(queue.Push(Record(0, 4000)));
  EXPECT_TRUE(queue.Push(Record(1, 4000)));
  EXPECT_FALSE(queue.Push(Record(2, 4000)));
  EXPECT_TRUE(queue.Push(Record(3)));  // a small one still fits
  EXPECT_EQ(Take(&queue, 1), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(queue.Push(Record(4, 4000)));
}

// Reports of a feed: Seq n, a CltID of `text` bytes.
void AddReports(service::ReportFeed* feed, uint32_t from, uint32_t to, size_t text = 1) {
  auto pkg = service_test::ZeroPkg();
  memset(pkg->Body.QOSRep.CltID, 'x', text);
  pkg->Body.QOSRep.CltID[text] = 0;
  for (uint32_t seq = from; seq < to; ++seq) {
    pkg->Head.Seq = seq;
    feed->Add(*pkg, 1, 0x7F000001, 9);
  }
}

TEST(ReportQueue, TakesTheFrontOfAFeedsBatchAndTheFeedCountsTheRest) {
  service::ReportQueue queue(5, 1 << 20);
  service::ReportFeed feed(&queue);
  AddReports(&feed, 0, 3);
  EXPECT_EQ(feed.Hand(), 0u);
  AddReports(&feed, 3, 8);
  EXPECT_EQ(feed.Hand(), 3u);  // room for two of five
  EXPECT_EQ(queue.depth(), 5u);
  // Batches no larger than asked, though the rows came in one range.
  EXPECT_EQ(Take(&queue, 2), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(Take(&queue, 2), (std::vector<uint32_t>{2, 3}));
  // The refused rows' room is written over by the next ones.
  AddReports(&feed, 10, 12);
  EXPECT_EQ(feed.Hand(), 0u);
  EXPECT_EQ(Take(&queue, 10), (std::vector<uint32_t>{4, 10, 11}));
}

TEST(ReportQueue, AFeedMovesToANewBlockWithoutLosingOrder) {
  service::ReportQueue queue(1000000, size_t{1} << 30);
  service::ReportFeed feed(&queue);
  // Rows of about 100 bytes; a block holds a few thousand.
  const uint32_t reports = 30 * static_cast<uint32_t>(3 * service::kRowBlockBytes / 100 / 30);
  for (uint32_t seq = 0; seq < reports; seq += 30) {
    AddReports(&feed, seq, seq + 30, 20);
    EXPECT_EQ(feed.Hand(), 0u);
  }
  uint32_t next = 0;
  for (;;) {
    const std::vector<uint32_t> seqs = Take(&queue, 999);
    if (seqs.empty()) break;
    for (uint32_t seq : seqs) EXPECT_EQ(seq, next++);
  }
  EXPECT_EQ(next, reports);
}

}  // namespace
