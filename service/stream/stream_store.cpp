#include "stream/stream_store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/service_log.h"
#include "report/report_rows.h"
#include "stream/flights.h"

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

const std::vector<double> kDelayBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                          0.1,   0.25,   0.5,   1,    2.5,   5};

class StreamStore : public service::ReportStore {
 public:
  StreamStore(const service::StoreSettings& store, const PublishSettings& settings,
              service::MetricsBoard* board, const std::string& prefix)
      : node_(store.node),
        settings_(settings),
        subject_(NodeSubject(settings.prefix, store.node)),
        flights_(store.node, Rules(settings)) {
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
      return static_cast<double>(flights_.waiting());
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

  static FlightRules Rules(const PublishSettings& settings);
  void Send(int64_t key);
  void Answered(const std::string& id, const jsPubAck* ack, const jsPubAckErr* error);
  void CountFailure(Failure failure, const std::string& why);
  void Disrupted();
  static void OnLeaderElected(natsConnection*, natsSubscription*, natsMsg* message, void* closure);
  void RunResends();

  const std::string node_;
  const PublishSettings settings_;
  const std::string subject_;
  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;

  std::mutex lock_;
  std::condition_variable room_;    // a flight ended: room for more, or a flush done
  std::condition_variable resend_;  // a message fell due, or a stop
  Flights flights_;
  service::ReportRecord record_;         // a row read back, its buffers kept from row to row
  natsSubscription* leaders_ = nullptr;  // the stream's leader advisories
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
  if (most > 0 && static_cast<size_t>(most) < settings_.message_bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    flights_.SetMessageBytes(static_cast<size_t>(most));
  }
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

FlightRules StreamStore::Rules(const PublishSettings& settings) {
  FlightRules rules;
  rules.message_bytes = settings.message_bytes;
  rules.in_flight = settings.in_flight;
  rules.ack_wait_s = settings.ack_wait_s;
  rules.retry_pause_s = settings.retry_pause_s;
  rules.linger_s = settings.linger_s;
  rules.keep_s = settings.keep_s;
  return rules;
}

StoreResult StreamStore::WriteBatch(const service::ReportBatch& batch) {
  if (!js_) return StoreResult::Fatal("the stream store is not open");
  std::vector<int64_t> sealed;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Waits for room while the stream is answering; a window that stays
    // full for the whole wait is a stream that is away.
    const bool room = room_.wait_for(hold, std::chrono::duration<double>(settings_.ack_wait_s),
                                     [this] { return flights_.Room(); });
    if (!room) {
      return StoreResult::Retry("the stream acknowledged nothing for " +
                                std::to_string(static_cast<int>(settings_.ack_wait_s)) + " s (" +
                                std::to_string(flights_.waiting()) + " message(s) waiting)");
    }
    // The rows go into the stream's own form as plain reports.
    const double now = service::SteadySeconds();
    for (const service::ReportRow& row : batch) {
      service::RecordOfRow(row, &record_);
      flights_.Add(record_, now, &sealed);
    }
    // Without a linger every batch goes as it came.
    if (settings_.linger_s <= 0) flights_.Seal(&sealed);
  }
  resend_.notify_all();
  for (int64_t key : sealed) Send(key);
  return StoreResult::Ok();
}

// Sends a message (again) under a new id.
void StreamStore::Send(int64_t key) {
  natsMsg* message = nullptr;
  std::string id;
  std::string bytes;
  bool again = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!flights_.NextSend(key, service::SteadySeconds(), &id, &bytes, &again)) return;
  }
  (again ? resent_ : published_)->Add();
  if (natsMsg_Create(&message, subject_.c_str(), nullptr, bytes.data(),
                     static_cast<int>(bytes.size())) != NATS_OK) {
    message = nullptr;
  }
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MsgId = id.c_str();
  options.MaxWait = static_cast<int64_t>(settings_.ack_wait_s * 1000);
  const natsStatus status = message ? js_PublishMsgAsync(js_, &message, &options) : NATS_NO_MEMORY;
  natsMsg_Destroy(message);
  if (status == NATS_OK) return;
  CountFailure(Failure::kNotSent, LastNatsError(status));
  std::lock_guard<std::mutex> hold(lock_);
  flights_.NotSent(key, id, service::SteadySeconds());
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
  // An answer of "duplicate" says the stream saw the id before, not that it
  // stored that copy (servers of the 2.9 line have answered so after a
  // change of leader for a copy that was lost): it is sent again under a
  // new id, and the sink's unique key keeps the reports once.
  Answer answer = Answer::kRefused;
  Failure failure = Failure::kRefused;
  if (ack && !error) {
    answer = ack->Duplicate ? Answer::kDuplicate : Answer::kStored;
    failure = Failure::kDuplicate;
  } else if (error && error->Err == NATS_TIMEOUT) {
    answer = Answer::kNoAnswer;
    failure = Failure::kNoAnswer;
  } else if (error && error->Err == NATS_NO_RESPONDERS) {
    answer = Answer::kNoStream;
    failure = Failure::kNoStream;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    const Flights::Outcome outcome = flights_.Answered(id, answer, service::SteadySeconds());
    if (!outcome.known) return;
    if (answer == Answer::kStored) {
      confirmed_ += outcome.stored;
      const int64_t now = service::WallClockMicros();
      for (int64_t received : outcome.received_us) {
        commit_delay_->Observe(static_cast<double>(now - received) / 1e6);
      }
      acknowledged_->Add();
      room_.notify_all();
      return;
    }
    // No answer, or no stream to answer, is a stream changing its leader or
    // its servers going: what it acknowledged just before may not be kept.
    if (answer == Answer::kNoAnswer || answer == Answer::kNoStream) Disrupted();
  }
  std::string why = answer == Answer::kDuplicate ? "an answer of duplicate"
                    : error && error->ErrText    ? error->ErrText
                                                 : "no acknowledgement";
  if (error && error->ErrCode != 0) why += " (code " + std::to_string(error->ErrCode) + ")";
  CountFailure(failure, why);
  resend_.notify_all();
}

// Servers of the 2.9 line have been seen to lose messages they had
// acknowledged when the stream's leader went: every message acknowledged
// lately goes again under a new id. Under the lock.
void StreamStore::Disrupted() { republished_->Add(flights_.Disrupted(service::SteadySeconds())); }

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

// Sends the open message once it has lingered, and again every message
// that fell due while connected (the reconnection wakes this).
void StreamStore::RunResends() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    const double now = service::SteadySeconds();
    std::vector<int64_t> send;
    double next = now;
    flights_.Due(now, connected_now_, &send, &next);
    if (!send.empty()) {
      hold.unlock();
      for (int64_t key : send) Send(key);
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
    flights_.Seal(&sealed);
  }
  for (int64_t key : sealed) Send(key);
  std::unique_lock<std::mutex> hold(lock_);
  room_.wait_for(hold, std::chrono::duration<double>(settings_.flush_wait_s),
                 [this] { return flights_.waiting() == 0; });
  if (flights_.waiting() == 0) return StoreResult::Ok();
  size_t messages = 0;
  const uint64_t reports = flights_.GiveUp(&messages);
  lost_ += reports;
  if (reports == 0) return StoreResult::Ok();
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
