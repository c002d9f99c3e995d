#include "stream/flights.h"

#include <limits>

namespace stream {

void Flights::Add(const service::ReportRecord& report, double now, std::vector<int64_t>* sealed) {
  if (open_.count() > 0 &&
      (report.run_id != open_meta_.run_id || !open_.Add(report, rules_.message_bytes))) {
    Seal(sealed);
  }
  if (open_.count() == 0) {
    open_.Start(node_, report.run_id);
    open_meta_ = Flight();
    open_meta_.run_id = report.run_id;
    open_meta_.first_no = report.report_no;
    open_since_ = now;
    (void)open_.Add(report);
  }
  open_meta_.received_us.push_back(report.received_us);
}

void Flights::Seal(std::vector<int64_t>* sealed) {
  if (open_.count() == 0) return;
  open_meta_.reports = open_.count();
  open_meta_.bytes = open_.Finish();
  // Whoever sealed it sends it; until then it is nobody's due.
  open_meta_.due = std::numeric_limits<double>::infinity();
  const int64_t key = next_key_++;
  open_meta_.key = key;
  flights_.emplace(key, std::move(open_meta_));
  open_meta_ = Flight();
  sealed->push_back(key);
}

void Flights::Due(double now, bool connected, std::vector<int64_t>* send, double* next) {
  Forget(now);
  *next = now + 1;
  if (open_.count() > 0) {
    if (now - open_since_ >= rules_.linger_s) {
      Seal(send);
    } else {
      *next = open_since_ + rules_.linger_s;
    }
  }
  for (const auto& entry : flights_) {
    const double due = entry.second.due;
    // Disconnected, a send again would only fill the client's buffer.
    if (due <= now && connected) {
      send->push_back(entry.first);
    } else if (due > now && due < *next) {
      *next = due;
    }
  }
}

bool Flights::NextSend(int64_t key, double now, std::string* id, std::string* bytes, bool* again) {
  auto found = flights_.find(key);
  if (found == flights_.end()) return false;
  Flight& flight = found->second;
  *again = ++flight.attempt > 0;
  *id = node_ + "/" + std::to_string(flight.run_id) + "/" + std::to_string(flight.first_no);
  if (*again) *id += "/" + std::to_string(flight.attempt);
  // The client's own wait ends the send with an answer of "no answer";
  // this later one is only a backstop.
  flight.due = now + rules_.ack_wait_s + 1;
  flight.ids.push_back(*id);
  ids_[*id] = key;
  *bytes = flight.bytes;
  return true;
}

void Flights::NotSent(int64_t key, const std::string& id, double now) {
  ids_.erase(id);
  auto found = flights_.find(key);
  if (found != flights_.end()) found->second.due = now + rules_.retry_pause_s;
}

Flights::Outcome Flights::Answered(const std::string& id, Answer answer, double now) {
  Outcome outcome;
  auto sent = ids_.find(id);
  if (sent == ids_.end()) return outcome;  // its message was acknowledged under another id
  const int64_t key = sent->second;
  ids_.erase(sent);
  auto found = flights_.find(key);
  if (found == flights_.end()) return outcome;
  outcome.known = true;
  Flight& flight = found->second;
  if (answer == Answer::kStored) {
    if (!flight.confirmed) {
      outcome.stored = flight.reports;
      outcome.received_us = std::move(flight.received_us);
    }
    for (const std::string& other : flight.ids) ids_.erase(other);
    Keep(std::move(flight), now);
    flights_.erase(found);
    return outcome;
  }
  // Only the latest send's answer decides when the next one goes. A stream
  // that refused, or no stream at all, is given a pause; an answer that did
  // not come, or came as "duplicate", is asked for again at once.
  if (!flight.ids.empty() && flight.ids.back() == id) {
    const bool at_once = answer == Answer::kNoAnswer || answer == Answer::kDuplicate;
    flight.due = now + (at_once ? 0 : rules_.retry_pause_s);
  }
  return outcome;
}

void Flights::Keep(Flight&& flight, double now) {
  if (rules_.keep_s <= 0) return;
  flight.confirmed = true;
  flight.acked_at = now;
  flight.ids.clear();
  flight.received_us.clear();
  kept_.push_back(std::move(flight));
}

void Flights::Forget(double now) {
  while (!kept_.empty() && now - kept_.front().acked_at > rules_.keep_s) kept_.pop_front();
}

size_t Flights::Disrupted(double now) {
  Forget(now);
  const size_t count = kept_.size();
  for (Flight& flight : kept_) {
    flight.due = now;
    const int64_t key = flight.key;
    flights_.emplace(key, std::move(flight));
  }
  kept_.clear();
  return count;
}

uint64_t Flights::GiveUp(size_t* messages) {
  uint64_t reports = 0;
  *messages = 0;
  for (const auto& entry : flights_) {
    // A message sent again from the kept ones was counted already.
    if (entry.second.confirmed) continue;
    reports += entry.second.reports;
    ++*messages;
  }
  flights_.clear();
  ids_.clear();
  return reports;
}

}  // namespace stream
