#include "qos-node/node_handler.h"

#include <string.h>

#include "base/clock.h"
#include "datagram/reply_fields.h"
#include "datagram/wire.h"

namespace qos_node {

using service::Datagram;
using service::Unanswered;

NodeShared::NodeShared(const ReplySettings& first_reply, service::ReportQueue* report_queue,
                       service::ReportWriter* report_writer, service::MetricsBoard* board,
                       size_t queue_bound, double duplicate_window_s, int64_t run_id)
    : reply(first_reply),
      queue(report_queue),
      writer(report_writer),
      stored_lately(duplicate_window_s),
      queue_bound_(queue_bound),
      run_id_(run_id) {
  counters.Make(board, "qos_node");
  service::GaugeSeries* score =
      board->Gauge("qos_node_score", "The score the node answers with.", {});
  score->read = [this] {
    std::shared_ptr<const ReplySettings> settings = reply.get();
    return static_cast<double>(settings->score_from_load ? LoadScore() : settings->score);
  };
}

uint16_t NodeShared::LoadScore() const {
  if (queue_bound_ == 0 || queue == nullptr) return 100;
  const size_t depth = queue->depth();
  if (depth >= queue_bound_) return 0;
  return static_cast<uint16_t>(100 - (depth * 100) / queue_bound_);
}

NodeHandler::NodeHandler(NodeShared* shared)
    : QueryHandler(&shared->counters, &shared->reply_limiters),
      shared_(shared),
      feed_(shared->queue) {}

NodeHandler::~NodeHandler() { EndBatch(); }

namespace {

// What every answer holds while the settings stay.
void FillReply(const ReplySettings& settings, QOSGetRes* res) {
  memset(res, 0, sizeof(*res));
  res->Score = settings.score;
  res->GroupID = settings.group;
  res->QosNum = static_cast<uint16_t>(settings.qos.size());
  for (size_t i = 0; i < settings.qos.size(); ++i) res->QosList[i] = settings.qos[i];
  res->ConndIPPortNum = 0;
  service::FillGameServers(settings.mask, settings.game_servers, &res->GameSvrList);
}

}  // namespace

NodeHandler::AnswerLimits NodeHandler::StartBatch(QOSGetRes* answer) {
  std::shared_ptr<const ReplySettings> current = shared_->reply.get();
  if (current != settings_) {
    settings_ = current;
    FillReply(*settings_, answer);
  }
  wall_us_ = service::WallClockMicros();
  return {settings_->reply_per_source, settings_->reply_total};
}

void NodeHandler::CompleteAnswer(const QOSGetReq& request, QOSGetRes* answer) {
  answer->QosResFlag = static_cast<uint16_t>(request.QosResFlag | settings_->extra_flags);
  answer->Score = settings_->score_from_load ? shared_->LoadScore() : settings_->score;
}

void NodeHandler::TakeOther(const Datagram& datagram) {
  if (in_->Head.Cmd == QOS_REP) TakeReport(datagram);
}

void NodeHandler::TakeReport(const Datagram& datagram) {
  if (in_->Head.Magic != QOS_CS_MAGIC) {
    shared_->writer->CountDrop(service::DropReason::kBadMagic);
    return;
  }
  // The source's own bucket first, so a flood from one address spends no
  // more of the total than its burst.
  if (!shared_->report_limiter.Allow(datagram.from.address, now_, settings_->reports_per_source)) {
    shared_->writer->CountDrop(service::DropReason::kSourceLimit);
    return;
  }
  if (!shared_->report_total_limiter.Allow(now_, settings_->reports_total)) {
    shared_->writer->CountDrop(service::DropReason::kTotalLimit);
    return;
  }
  // Within the limits, so what is remembered grows no faster than the total
  // lets reports through.
  const service::ReportKey key = shared_->stored_lately.KeyOf(
      datagram.from.address, datagram.from.port, in_->Head.Seq, datagram.bytes, datagram.length);
  if (shared_->stored_lately.SeenOrTake(key, now_)) {
    shared_->writer->CountDrop(service::DropReason::kDuplicate);
    return;
  }
  feed_.Add(*in_, wall_us_, datagram.from.address, datagram.from.port, shared_->run_id(),
            shared_->NextReportNo());
  batch_keys_.push_back(key);
}

void NodeHandler::EndBatch() {
  const size_t refused = feed_.Hand();
  if (refused > 0) {
    shared_->writer->CountDrop(service::DropReason::kQueueFull, refused);
    // A batch the queue refused whole is forgotten, so its reports may come
    // again; of one refused in part it cannot be told which were kept.
    if (refused == batch_keys_.size()) {
      for (const service::ReportKey& key : batch_keys_) shared_->stored_lately.Release(key, now_);
    }
  }
  batch_keys_.clear();
}

}  // namespace qos_node
