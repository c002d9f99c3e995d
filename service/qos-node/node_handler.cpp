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
                       size_t queue_bound, int64_t run_id)
    : reply(first_reply),
      queue(report_queue),
      writer(report_writer),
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
    : shared_(shared), in_(std::make_unique<QOSCSPkg>()), out_(std::make_unique<QOSCSPkg>()) {
  memset(in_.get(), 0, sizeof(QOSCSPkg));
  memset(out_.get(), 0, sizeof(QOSCSPkg));
}

void NodeHandler::FillReply(const ReplySettings& settings) {
  QOSGetRes& res = out_->Body.QOSGetRes;
  memset(&res, 0, sizeof(res));
  res.Score = settings.score;
  res.GroupID = settings.group;
  res.QosNum = static_cast<uint16_t>(settings.qos.size());
  for (size_t i = 0; i < settings.qos.size(); ++i) res.QosList[i] = settings.qos[i];
  res.ConndIPPortNum = 0;
  service::FillGameServers(settings.mask, settings.game_servers, &res.GameSvrList);
}

void NodeHandler::BeginBatch() {
  std::shared_ptr<const ReplySettings> current = shared_->reply.get();
  if (current != settings_) {
    settings_ = current;
    FillReply(*settings_);
  }
  now_ = service::SteadySeconds();
  wall_us_ = service::WallClockMicros();
}

int32_t NodeHandler::Handle(const Datagram& datagram, uint8_t* reply, int32_t room) {
  if (!settings_) BeginBatch();
  if (datagram.cut) {
    shared_->counters.CountCut();
    return 0;
  }
  const int32_t decoded = service::DecodePacket(datagram.bytes, datagram.length, in_.get());
  if (decoded < 0) {
    shared_->counters.CountDecodeFailure(decoded);
    return 0;
  }
  const uint16_t cmd = in_->Head.Cmd;
  shared_->counters.received[service::CommandIndex(cmd)]->Add();
  if (cmd == QOS_GET_REQ) return Answer(datagram, reply, room);
  if (cmd == QOS_REP) TakeReport(datagram);
  return 0;
}

int32_t NodeHandler::Answer(const Datagram& datagram, uint8_t* reply, int32_t room) {
  if (!service::MayAnswer(*in_, datagram, now_, settings_->reply_per_source, settings_->reply_total,
                          &shared_->reply_limiters, &shared_->counters)) {
    return 0;
  }
  QOSGetRes& res = out_->Body.QOSGetRes;
  res.QosResFlag = static_cast<uint16_t>(in_->Body.QOSGetReq.QosResFlag | settings_->extra_flags);
  res.Score = settings_->score_from_load ? shared_->LoadScore() : settings_->score;
  const int32_t length = service::EncodePacket(out_.get(), QOS_GET_RES, in_->Head.Seq, reply, room);
  return length > 0 ? length : 0;
}

void NodeHandler::TakeReport(const Datagram& datagram) {
  if (in_->Head.Magic != QOS_CS_MAGIC) {
    shared_->counters.CountUnanswered(Unanswered::kMalformed);
    return;
  }
  if (!shared_->report_limiter.Allow(datagram.from.address, now_, settings_->reports_per_source)) {
    shared_->writer->CountDrop(service::DropReason::kSourceLimit);
    return;
  }
  service::ReportRecord record;
  service::FlattenReport(*in_, wall_us_, datagram.from.address, datagram.from.port, &record);
  record.run_id = shared_->run_id();
  record.report_no = shared_->NextReportNo();
  if (!shared_->queue->Push(std::move(record))) {
    shared_->writer->CountDrop(service::DropReason::kQueueFull);
  }
}

void NodeHandler::RepliesSent(int sent, int refused) {
  shared_->counters.CountReplies(sent, refused);
}

}  // namespace qos_node
