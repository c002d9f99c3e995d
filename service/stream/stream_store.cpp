#include "stream/stream_store.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/service_log.h"
#include "report/report_rows.h"
#include "stream/report_batch.h"

namespace stream {
namespace {

using service::LogEvent;
using service::ReportRecord;
using service::StoreResult;

// Why a message was not acknowledged; a label of the failures counter.
enum class Failure { kRefused, kNoAnswer, kNoStream, kNotSent, kDuplicate };
constexpr int kFailures = 5;
const char* FailureLabel(Failure failure) {
  switch (failure) {
    case Failure::kRefused:
      return "refused";  // the stream answered with an error (a limit reached, ...)
    case Failure::kNoAnswer:
      return "no_answer";  // no acknowledgement within the wait
    case Failure::kNoStream:
      return "no_stream";  // no server stores the subject
    case Failure::kNotSent:
      return "not_sent";  // the connection took nothing (closed, its buffer full)
    case Failure::kDuplicate:
      return "duplicate";  // an answer of "duplicate", which proves no copy stored
  }
  return "other";
}

// A message on its way: sent, or waiting to be sent again.
struct Flight {
  int64_t run_id = 0;
  int64_t first_no = 0;  // the first report's number: the message's key
  std::string bytes;
  uint64_t reports = 0;
  std::vector<int64_t> received_us;  // each report's receipt, for the commit delay
  int attempt = -1;                  // sends so far, less one
  double due = 0;                    // when it is sent (again) unless acknowledged first
  std::vector<std::string> ids;      // the id of every send not yet answered
  bool confirmed = false;            // acknowledged once: its reports are counted
  double acked_at = 0;               // when, for how long it is kept
};

const std::vector<double> kDelayBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                          0.1,   0.25,   0.5,   1,    2.5,   5};

class StreamStore : public service::ReportStore {
 public:
  StreamStore(const service::StoreSettings& store, const PublishSettings& settings,
              service::MetricsBoard* board, const std::string& prefix)
      : node_(store.node), settings_(settings), subject_(NodeSubject(settings.prefix, store.node)) {
    published_ = board->Counter(prefix + "_stream_messages_published_total",
                                "Messages of reports published to the stream (first sends).", {});
    resent_ = board->Counter(prefix + "_stream_messages_resent_total",
                             "Messages sent again after no or a refusing acknowledgement.", {});
    acknowledged_ = board->Counter(prefix + "_stream_messages_acknowledged_total",
                                   "Messages the stream acknowledged.", {});
    republished_ = board->Counter(
        prefix + "_stream_messages_republished_total",
        "Acknowledged messages sent again after a change of the stream's leader or servers.", {});
    for (int i = 0; i < kFailures; ++i) {
      failures_[i] = board->Counter(prefix + "_stream_publish_failures_total",
                                    "Sends of a message that the stream did not acknowledge.",
                                    {{"reason", FailureLabel(static_cast<Failure>(i))}});
    }
    connected_ = board->Gauge(prefix + "_stream_connected",
                              "1 while connected to a server of the stream, else 0.", {});
    service::GaugeSeries* waiting =
        board->Gauge(prefix + "_stream_unacknowledged_messages",
                     "Messages published and not yet acknowledged.", {});
    waiting->read = [this] {
      std::lock_guard<std::mutex> hold(lock_);
      return static_cast<double>(flights_.size());
    };
    commit_delay_ = board->Histogram(prefix + "_report_commit_delay_seconds",
                                     "Time from a report's receipt to its commit.", kDelayBounds);
  }
  ~StreamStore() override { Close(); }

  StoreResult Open() override;
  StoreResult WriteBatch(const service::ReportBatch& batch) override;
  StoreResult Flush() override;
  void Close() override;
  bool ConfirmsLater() const override { return true; }
  void Settle(uint64_t* stored, uint64_t* lost) override {
    std::lock_guard<std::mutex> hold(lock_);
    *stored = confirmed_;
    *lost = lost_;
    confirmed_ = 0;
    lost_ = 0;
  }

 private:
  static void SetHooks(natsOptions* options, void* closure);
  static void OnDisconnected(natsConnection*, void* closure);
  static void OnServerError(natsConnection* connection, natsSubscription*, natsStatus status,
                            void* closure);
  static void OnReconnected(natsConnection* connection, void* closure);
  static void OnAck(jsCtx*, natsMsg* message, jsPubAck* ack, jsPubAckErr* error, void* closure);

  void AddToOpen(const ReportRecord& report, std::vector<int64_t>* sealed);
  void Seal(std::vector<int64_t>* sealed);
  void Send(int64_t key);
  void Answered(const std::string& id, const jsPubAck* ack, const jsPubAckErr* error);
  void CountFailure(Failure failure, const std::string& why);
  void Keep(Flight&& flight);
  void Disrupted();
  static void OnLeaderElected(natsConnection*, natsSubscription*, natsMsg* message, void* closure);
  void RunResends();

  const std::string node_;
  const PublishSettings settings_;
  const std::string subject_;
  size_t message_bytes_ = 0;
  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;

  std::mutex lock_;
  std::condition_variable room_;       // a flight ended: room for more, or a flush done
  std::condition_variable resend_;     // a flight fell due, or a stop
  std::map<int64_t, Flight> flights_;  // by the first report number of the message
  BatchWriter open_;                   // the message being filled, not yet sent
  Flight open_meta_;
  service::ReportRecord record_;  // a row read back, its buffers kept from row to row
  double open_since_ = 0;
  std::unordered_map<std::string, int64_t> ids_;  // every unanswered send's id to its flight
  std::deque<Flight> kept_;                       // acknowledged lately, in that order
  natsSubscription* leaders_ = nullptr;           // the stream's leader advisories
  uint64_t confirmed_ = 0;
  uint64_t lost_ = 0;
  bool stopping_ = false;
  bool connected_now_ = false;
  double last_failure_log_ = -1e9;
  double last_server_error_log_ = -1e9;
  std::thread resender_;

  service::CounterSeries* published_;
  service::CounterSeries* resent_;
  service::CounterSeries* acknowledged_;
  service::CounterSeries* republished_;
  service::CounterSeries* failures_[kFailures];
  service::GaugeSeries* connected_;
  service::HistogramSeries* commit_delay_;
};

void StreamStore::SetHooks(natsOptions* options, void* closure) {
  natsOptions_SetDisconnectedCB(options, OnDisconnected, closure);
  natsOptions_SetReconnectedCB(options, OnReconnected, closure);
  natsOptions_SetErrorHandler(options, OnServerError, closure);
}

// What the servers refused (a subject the node's user may not publish on),
// at most once in ten seconds.
void StreamStore::OnServerError(natsConnection* connection, natsSubscription*, natsStatus status,
                                void* closure) {
  auto* self = static_cast<StreamStore*>(closure);
  const char* text = nullptr;
  natsConnection_GetLastError(connection, &text);
  const double now = service::SteadySeconds();
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    if (now - self->last_server_error_log_ < 10) return;
    self->last_server_error_log_ = now;
  }
  LogEvent("the stream's server refused this node: %s",
           text && *text ? text : natsStatus_GetText(status));
}

void StreamStore::OnDisconnected(natsConnection*, void* closure) {
  auto* self = static_cast<StreamStore*>(closure);
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    // Closing at a stop is no loss of the servers.
    if (!self->connected_now_ || self->stopping_) return;
    self->connected_now_ = false;
    self->Disrupted();
  }
  self->connected_->Set(0);
  LogEvent("lost the connection to the stream's servers; reports wait for them");
}

void StreamStore::OnReconnected(natsConnection* connection, void* closure) {
  auto* self = static_cast<StreamStore*>(closure);
  char url[256] = "";
  natsConnection_GetConnectedUrl(connection, url, sizeof(url));
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    self->connected_now_ = true;
  }
  self->connected_->Set(1);
  self->resend_.notify_all();
  LogEvent("connected to the stream's server %s again", url);
}

StoreResult StreamStore::Open() {
  LinkSettings link = settings_.link;
  if (link.client_name.empty()) link.client_name = "qos-node " + node_;
  LinkFault fault;
  connection_ = Connect(link, SetHooks, this, &fault);
  if (!connection_) return StoreResult::Retry(fault.text);
  jsOptions options;
  jsOptions_Init(&options);
  options.PublishAsync.AckHandler = OnAck;
  options.PublishAsync.AckHandlerClosure = this;
  // The store bounds what waits itself; the client's own bound never stalls
  // a send (a stall would wait on the thread that delivers the answers).
  options.PublishAsync.MaxPending = 1 << 20;
  natsStatus status = natsConnection_JetStream(&js_, connection_, &options);
  if (status != NATS_OK) {
    Close();
    return StoreResult::Fatal("cannot use the stream: " + LastNatsError(status));
  }
  // Room for the message id and the headers under the servers' cap.
  const int64_t most = natsConnection_GetMaxPayload(connection_) - 512;
  message_bytes_ = settings_.message_bytes;
  if (most > 0 && static_cast<size_t>(most) < message_bytes_)
    message_bytes_ = static_cast<size_t>(most);
  // Where the servers refuse it (the node's user may not read advisories),
  // a lost connection and answers that do not come still tell.
  const std::string advisory = "$JS.EVENT.ADVISORY.STREAM.LEADER_ELECTED." + settings_.stream;
  if (natsConnection_Subscribe(&leaders_, connection_, advisory.c_str(), OnLeaderElected, this) !=
      NATS_OK) {
    leaders_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    connected_now_ = true;
    stopping_ = false;
  }
  connected_->Set(1);
  resender_ = std::thread([this] { RunResends(); });
  return StoreResult::Ok();
}

// Adds a report to the open message, sealing it first when the report
// would take it past its size or belongs to another run (a message holds
// one run's reports). Under the lock.
void StreamStore::AddToOpen(const ReportRecord& report, std::vector<int64_t>* sealed) {
  if (open_.count() > 0 &&
      (report.run_id != open_meta_.run_id || !open_.Add(report, message_bytes_))) {
    Seal(sealed);
  }
  if (open_.count() == 0) {
    open_.Start(node_, report.run_id);
    open_meta_ = Flight();
    open_meta_.run_id = report.run_id;
    open_meta_.first_no = report.report_no;
    open_since_ = service::SteadySeconds();
    (void)open_.Add(report);
  }
  open_meta_.received_us.push_back(report.received_us);
}

// Makes the open message a flight, to be sent by the caller. Under the lock.
void StreamStore::Seal(std::vector<int64_t>* sealed) {
  if (open_.count() == 0) return;
  open_meta_.reports = open_.count();
  open_meta_.bytes = open_.Finish();
  // Whoever sealed it sends it; until then nothing else does.
  open_meta_.due = std::numeric_limits<double>::infinity();
  const int64_t key = open_meta_.first_no;
  flights_.emplace(key, std::move(open_meta_));
  open_meta_ = Flight();
  sealed->push_back(key);
}

StoreResult StreamStore::WriteBatch(const service::ReportBatch& batch) {
  if (!js_) return StoreResult::Fatal("the stream store is not open");
  std::vector<int64_t> sealed;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Waits for room while the stream is answering; a window that stays
    // full for the whole wait is a stream that is away.
    const bool room = room_.wait_for(hold, std::chrono::duration<double>(settings_.ack_wait_s),
                                     [this] { return flights_.size() < settings_.in_flight; });
    if (!room) {
      return StoreResult::Retry("the stream acknowledged nothing for " +
                                std::to_string(static_cast<int>(settings_.ack_wait_s)) + " s (" +
                                std::to_string(flights_.size()) + " message(s) waiting)");
    }
    // The rows go into the stream's own form as plain reports.
    for (const service::ReportRow& row : batch) {
      service::RecordOfRow(row, &record_);
      AddToOpen(record_, &sealed);
    }
    // Without a linger every batch goes as it came.
    if (settings_.linger_s <= 0) Seal(&sealed);
  }
  resend_.notify_all();
  for (int64_t key : sealed) Send(key);
  return StoreResult::Ok();
}

// Sends a flight (again) under a new id.
void StreamStore::Send(int64_t key) {
  natsMsg* message = nullptr;
  std::string id;
  bool again = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = flights_.find(key);
    if (found == flights_.end()) return;
    Flight& flight = found->second;
    again = ++flight.attempt > 0;
    id = node_ + "/" + std::to_string(flight.run_id) + "/" + std::to_string(flight.first_no);
    if (again) id += "/" + std::to_string(flight.attempt);
    // The client's own wait ends the send with an answer of "no answer";
    // this later one is only a backstop.
    flight.due = service::SteadySeconds() + settings_.ack_wait_s + 1;
    flight.ids.push_back(id);
    ids_[id] = key;
    if (natsMsg_Create(&message, subject_.c_str(), nullptr, flight.bytes.data(),
                       static_cast<int>(flight.bytes.size())) != NATS_OK) {
      message = nullptr;
    }
  }
  (again ? resent_ : published_)->Add();
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MsgId = id.c_str();
  options.MaxWait = static_cast<int64_t>(settings_.ack_wait_s * 1000);
  const natsStatus status = message ? js_PublishMsgAsync(js_, &message, &options) : NATS_NO_MEMORY;
  natsMsg_Destroy(message);
  if (status == NATS_OK) return;
  CountFailure(Failure::kNotSent, LastNatsError(status));
  std::lock_guard<std::mutex> hold(lock_);
  ids_.erase(id);
  auto found = flights_.find(key);
  if (found != flights_.end())
    found->second.due = service::SteadySeconds() + settings_.retry_pause_s;
}

void StreamStore::OnAck(jsCtx*, natsMsg* message, jsPubAck* ack, jsPubAckErr* error,
                        void* closure) {
  const char* id = nullptr;
  if (natsMsgHeader_Get(message, "Nats-Msg-Id", &id) == NATS_OK && id) {
    static_cast<StreamStore*>(closure)->Answered(id, ack, error);
  }
  natsMsg_Destroy(message);
}

void StreamStore::Answered(const std::string& id, const jsPubAck* ack, const jsPubAckErr* error) {
  Failure failure = Failure::kRefused;
  std::string why;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto sent = ids_.find(id);
    if (sent == ids_.end()) return;  // its message was acknowledged under another id
    const int64_t key = sent->second;
    ids_.erase(sent);
    auto found = flights_.find(key);
    if (found == flights_.end()) return;
    Flight& flight = found->second;
    // An answer of "duplicate" says the stream saw the id before, not that
    // it stored that copy (servers of the 2.9 line have answered so after a
    // change of leader for a copy that was lost): it is sent again under a
    // new id, and the sink's unique key keeps the reports once.
    const bool duplicate = ack && !error && ack->Duplicate;
    if (ack && !error && !duplicate) {
      if (!flight.confirmed) {
        confirmed_ += flight.reports;
        const int64_t now = service::WallClockMicros();
        for (int64_t received : flight.received_us) {
          commit_delay_->Observe(static_cast<double>(now - received) / 1e6);
        }
      }
      for (const std::string& other : flight.ids) ids_.erase(other);
      Keep(std::move(flight));
      flights_.erase(found);
      acknowledged_->Add();
      room_.notify_all();
      return;
    }
    // Only the latest send's answer decides when the next one goes.
    const bool latest = !flight.ids.empty() && flight.ids.back() == id;
    if (duplicate) {
      failure = Failure::kDuplicate;
    } else if (error && error->Err == NATS_TIMEOUT) {
      failure = Failure::kNoAnswer;
    } else if (error && error->Err == NATS_NO_RESPONDERS) {
      failure = Failure::kNoStream;
    }
    why = duplicate                 ? "an answer of duplicate"
          : error && error->ErrText ? error->ErrText
                                    : "no acknowledgement";
    if (error && error->ErrCode != 0) why += " (code " + std::to_string(error->ErrCode) + ")";
    // A stream that refused, or no stream at all, is given a pause; an
    // answer that did not come is asked for again at once.
    if (latest) {
      flight.due =
          service::SteadySeconds() + (failure == Failure::kNoAnswer ? 0 : settings_.retry_pause_s);
    }
  }
  // No answer, or no stream to answer, is a stream changing its leader or
  // its servers going: what it acknowledged just before may not be kept.
  if (failure == Failure::kNoAnswer || failure == Failure::kNoStream) Disrupted();
  CountFailure(failure, why);
  resend_.notify_all();
}

// An acknowledged message stays in hand for keep_s, its bytes only.
void StreamStore::Keep(Flight&& flight) {
  if (settings_.keep_s <= 0) return;
  flight.confirmed = true;
  flight.acked_at = service::SteadySeconds();
  flight.ids.clear();
  flight.received_us.clear();
  kept_.push_back(std::move(flight));
}

// Servers of the 2.9 line have been seen to lose messages they had
// acknowledged when the stream's leader went: every message acknowledged in
// the last keep_s goes again under a new id (the sink's unique key keeps its
// reports once). Under the lock.
void StreamStore::Disrupted() {
  const double now = service::SteadySeconds();
  for (Flight& flight : kept_) {
    if (now - flight.acked_at > settings_.keep_s) continue;
    flight.due = now;
    republished_->Add();
    const int64_t key = flight.first_no;
    flights_.emplace(key, std::move(flight));
  }
  kept_.clear();
}

// The stream's servers announce a new leader for it: a disruption even
// where this node's own connection stayed up.
void StreamStore::OnLeaderElected(natsConnection*, natsSubscription*, natsMsg* message,
                                  void* closure) {
  auto* self = static_cast<StreamStore*>(closure);
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    self->Disrupted();
  }
  self->resend_.notify_all();
  natsMsg_Destroy(message);
}

// Counted each time; logged at most once in ten seconds.
void StreamStore::CountFailure(Failure failure, const std::string& why) {
  failures_[static_cast<int>(failure)]->Add();
  const double now = service::SteadySeconds();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (now - last_failure_log_ < 10) return;
    last_failure_log_ = now;
  }
  LogEvent("the stream did not take a message of reports (%s: %s); it is sent again",
           FailureLabel(failure), why.c_str());
}

// Sends the open message once it has lingered, and again every flight
// that fell due while connected.
void StreamStore::RunResends() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    const double now = service::SteadySeconds();
    double next = now + 1;
    while (!kept_.empty() && now - kept_.front().acked_at > settings_.keep_s) kept_.pop_front();
    std::vector<int64_t> sealed;
    if (open_.count() > 0) {
      if (now - open_since_ >= settings_.linger_s) {
        Seal(&sealed);
      } else {
        next = open_since_ + settings_.linger_s;
      }
    }
    std::vector<int64_t> due;
    for (const auto& entry : flights_) {
      if (entry.second.due <= now) {
        due.push_back(entry.first);
      } else if (entry.second.due < next) {
        next = entry.second.due;
      }
    }
    // Disconnected, a send again would only fill the client's buffer: the
    // reconnection wakes this.
    if (!connected_now_) due.clear();
    if (!sealed.empty() || !due.empty()) {
      hold.unlock();
      for (int64_t key : sealed) Send(key);
      for (int64_t key : due) Send(key);
      hold.lock();
      continue;
    }
    resend_.wait_for(hold, std::chrono::duration<double>(next - now));
  }
}

StoreResult StreamStore::Flush() {
  std::vector<int64_t> sealed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Seal(&sealed);
  }
  for (int64_t key : sealed) Send(key);
  std::unique_lock<std::mutex> hold(lock_);
  room_.wait_for(hold, std::chrono::duration<double>(settings_.flush_wait_s),
                 [this] { return flights_.empty(); });
  if (flights_.empty()) return StoreResult::Ok();
  uint64_t reports = 0;
  for (const auto& entry : flights_) reports += entry.second.reports;
  lost_ += reports;
  const size_t messages = flights_.size();
  flights_.clear();
  ids_.clear();
  return StoreResult::Retry("stopping with " + std::to_string(reports) + " report(s) in " +
                            std::to_string(messages) +
                            " message(s) the stream has not acknowledged");
}

void StreamStore::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  resend_.notify_all();
  if (resender_.joinable()) resender_.join();
  natsSubscription_Destroy(leaders_);
  leaders_ = nullptr;
  if (js_) jsCtx_Destroy(js_);
  js_ = nullptr;
  if (connection_) {
    natsConnection_Close(connection_);
    natsConnection_Destroy(connection_);
  }
  connection_ = nullptr;
}

}  // namespace

std::string NodeSubject(const std::string& prefix, const std::string& node) {
  return prefix + "." + node;
}

std::string SubjectNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  for (char c : name) {
    if (c == '*' || c == '>' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
      return "holds a blank, a control character, '*' or '>', which a subject cannot";
    }
  }
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) {
    return "has an empty part between dots, which a subject cannot";
  }
  return "";
}

std::unique_ptr<service::ReportStore> MakeStreamStore(const service::StoreSettings& store,
                                                      const PublishSettings& settings,
                                                      service::MetricsBoard* board,
                                                      const std::string& metric_prefix) {
  return std::make_unique<StreamStore>(store, settings, board, metric_prefix);
}

}  // namespace stream
