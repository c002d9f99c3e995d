// What a node's publishing keeps in the air, on a clock the test turns:
// reports fill a message to its size, one run a message, and a message not
// full goes once it has lingered; every send has an id of its own; an
// acknowledgement counts a message's reports once, however often it goes;
// each other answer decides when it goes again; a disturbed stream gets the
// lately acknowledged messages again; a stop gives up on the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/flights.h"

namespace {

using stream::Answer;
using stream::Flights;

service::ReportRecord Report(int64_t no, int64_t run = 1000) {
  service::ReportRecord r;
  r.run_id = run;
  r.report_no = no;
  r.received_us = 5000 + no;
  r.clt_id = "client";
  return r;
}

stream::FlightRules Rules() {
  stream::FlightRules rules;
  rules.message_bytes = 200;
  rules.in_flight = 3;
  rules.ack_wait_s = 5;
  rules.retry_pause_s = 1;
  rules.linger_s = 0.05;
  rules.keep_s = 10;
  return rules;
}

// Sends a message and answers the id it went under.
std::string Send(Flights* flights, int64_t key, double now, bool* again = nullptr) {
  std::string id, bytes;
  bool resent = false;
  EXPECT_TRUE(flights->NextSend(key, now, &id, &bytes, &resent));
  if (again) *again = resent;
  return id;
}

TEST(Flights, ReportsFillAMessageToItsSizeOneRunAMessageAndLinger) {
  Flights flights("eu-1", Rules());
  std::vector<int64_t> sealed;
  for (int64_t no = 1; no <= 12; ++no) flights.Add(Report(no), 0, &sealed);
  // 200 bytes hold about ten of these reports: the first message is full.
  ASSERT_EQ(sealed, (std::vector<int64_t>{1}));
  flights.Add(Report(1, 2000), 0.01, &sealed);  // a new run: a message of its own
  ASSERT_EQ(sealed, (std::vector<int64_t>{1, 2}));
  std::vector<int64_t> due;
  double next = 0;
  flights.Due(0.02, true, &due, &next);
  EXPECT_TRUE(due.empty()) << "the open message has not lingered yet";
  EXPECT_DOUBLE_EQ(next, 0.01 + 0.05);
  flights.Due(0.07, true, &due, &next);
  EXPECT_EQ(due, (std::vector<int64_t>{3}));
  EXPECT_EQ(flights.waiting(), 3u);
  EXPECT_FALSE(flights.Room());
  // Run 1000's twelve reports in two messages, in order, the first within
  // its 200 bytes; run 2000's one report alone.
  std::vector<int64_t> run_1000;
  for (int64_t key = 1; key <= 3; ++key) {
    std::string id, bytes;
    bool again = false;
    ASSERT_TRUE(flights.NextSend(key, 0.07, &id, &bytes, &again));
    stream::Batch batch;
    ASSERT_EQ(
        stream::ReadBatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &batch),
        stream::BatchFault::kNone);
    EXPECT_EQ(batch.node, "eu-1");
    EXPECT_EQ(batch.run_id, key == 3 ? 2000 : 1000);
    EXPECT_EQ(id, "eu-1/" + std::to_string(batch.run_id) + "/" +
                      std::to_string(batch.reports.front().report_no));
    if (key == 1) {
      EXPECT_LE(bytes.size(), 200u);
    }
    if (key == 3) {
      EXPECT_EQ(batch.reports.size(), 1u);
    }
    for (const service::ReportRecord& r : batch.reports) {
      if (key != 3) run_1000.push_back(r.report_no);
    }
  }
  EXPECT_EQ(run_1000, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(Flights, EverySendHasItsOwnIdAndAMessageCountsOnce) {
  Flights flights("eu-1", Rules());
  std::vector<int64_t> sealed;
  for (int64_t no = 1; no <= 3; ++no) flights.Add(Report(no), 0, &sealed);
  flights.Seal(&sealed);
  ASSERT_EQ(sealed, (std::vector<int64_t>{1}));
  bool again = true;
  const std::string first = Send(&flights, 1, 0, &again);
  EXPECT_EQ(first, "eu-1/1000/1");
  EXPECT_FALSE(again);
  // No answer in time: it goes again at once, under a new id.
  EXPECT_TRUE(flights.Answered(first, Answer::kNoAnswer, 5).known);
  std::vector<int64_t> due;
  double next = 0;
  flights.Due(5, true, &due, &next);
  EXPECT_EQ(due, (std::vector<int64_t>{1}));
  const std::string second = Send(&flights, 1, 5, &again);
  EXPECT_EQ(second, "eu-1/1000/1/1");
  EXPECT_TRUE(again);
  // Acknowledged under the new id: counted once, its receipts given.
  Flights::Outcome stored = flights.Answered(second, Answer::kStored, 5.1);
  EXPECT_EQ(stored.stored, 3u);
  EXPECT_EQ(stored.received_us, (std::vector<int64_t>{5001, 5002, 5003}));
  EXPECT_EQ(flights.waiting(), 0u);
  // A late answer to a send whose message is done changes nothing.
  EXPECT_FALSE(flights.Answered(first, Answer::kStored, 6).known);
  size_t messages = 9;
  EXPECT_EQ(flights.GiveUp(&messages), 0u);
  EXPECT_EQ(messages, 0u);
}

// Each answer but an acknowledgement sends the message again: at once when
// none came or it came as "duplicate" (which proves no copy stored), after
// a pause when the stream refused it or there was none; only the latest
// send's answer decides.
TEST(Flights, EachOtherAnswerDecidesWhenTheMessageGoesAgain) {
  struct Case {
    Answer answer;
    double again_at;
  } cases[] = {
      {Answer::kNoAnswer, 10},
      {Answer::kDuplicate, 10},
      {Answer::kRefused, 11},
      {Answer::kNoStream, 11},
  };
  for (const Case& c : cases) {
    Flights flights("n", Rules());
    std::vector<int64_t> sealed;
    flights.Add(Report(7), 0, &sealed);
    flights.Seal(&sealed);
    const std::string old_id = Send(&flights, 1, 0);
    const std::string latest = Send(&flights, 1, 9);
    flights.Answered(old_id, c.answer, 9.5);  // an older send's: no say
    flights.Answered(latest, c.answer, 10);
    std::vector<int64_t> due;
    double next = 0;
    flights.Due(c.again_at - 0.001, true, &due, &next);
    EXPECT_TRUE(due.empty()) << static_cast<int>(c.answer);
    flights.Due(c.again_at, true, &due, &next);
    EXPECT_EQ(due, (std::vector<int64_t>{1})) << static_cast<int>(c.answer);
  }
}

TEST(Flights, WhileDisconnectedOnlyNewMessagesGo) {
  Flights flights("n", Rules());
  std::vector<int64_t> sealed;
  flights.Add(Report(1), 0, &sealed);
  flights.Seal(&sealed);
  const std::string id = Send(&flights, 1, 0);
  flights.Answered(id, Answer::kNoAnswer, 5);
  flights.Add(Report(2), 5, &sealed);
  std::vector<int64_t> due;
  double next = 0;
  flights.Due(6, false, &due, &next);
  EXPECT_EQ(due, (std::vector<int64_t>{2})) << "the lingered new one, not the one due again";
  flights.NotSent(2, Send(&flights, 2, 6), 6);
  due.clear();
  flights.Due(6.5, true, &due, &next);
  EXPECT_EQ(due, (std::vector<int64_t>{1}));
  due.clear();
  flights.Due(7, true, &due, &next);
  EXPECT_EQ(due, (std::vector<int64_t>{1, 2})) << "the one the client did not take, after a pause";
}

// A disturbed stream (its leader or servers changed) gets every message it
// acknowledged within keep_s again, under new ids; those reports are not
// counted again, nor given up at a stop.
TEST(Flights, ADisturbedStreamGetsTheLatelyAcknowledgedAgain) {
  Flights flights("n", Rules());
  std::vector<int64_t> sealed;
  for (int64_t no : {1, 2, 3}) {
    flights.Add(Report(no), 0, &sealed);
    flights.Seal(&sealed);
  }
  EXPECT_EQ(flights.Answered(Send(&flights, 1, 0), Answer::kStored, 1).stored, 1u);
  EXPECT_EQ(flights.Answered(Send(&flights, 2, 0), Answer::kStored, 8).stored, 1u);
  const std::string third = Send(&flights, 3, 14);
  // At 15 the first was acknowledged 14 s ago (forgotten), the second 7 s ago.
  EXPECT_EQ(flights.Disrupted(15), 1u);
  EXPECT_EQ(flights.waiting(), 2u);
  std::vector<int64_t> due;
  double next = 0;
  flights.Due(15, true, &due, &next);
  EXPECT_EQ(due, (std::vector<int64_t>{2}));
  bool again = false;
  const std::string resent = Send(&flights, 2, 15, &again);
  EXPECT_TRUE(again);
  EXPECT_EQ(resent, "n/1000/2/1");
  EXPECT_EQ(flights.Answered(resent, Answer::kStored, 15.1).stored, 0u) << "counted once";
  EXPECT_TRUE(flights.Answered(third, Answer::kRefused, 16).known);
  EXPECT_EQ(flights.Disrupted(16), 1u) << "the second once more";
  size_t messages = 0;
  EXPECT_EQ(flights.GiveUp(&messages), 1u) << "the third's report; the second's was stored";
  EXPECT_EQ(messages, 1u);
  EXPECT_EQ(flights.waiting(), 0u);
}

}  // namespace
