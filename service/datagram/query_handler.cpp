#include "datagram/query_handler.h"

#include <string.h>

#include "base/clock.h"
#include "datagram/wire.h"

namespace service {

QueryHandler::QueryHandler(DatagramCounters* counters, ReplyLimiters* limiters)
    : in_(std::make_unique<QOSCSPkg>()),
      counters_(counters),
      limiters_(limiters),
      out_(std::make_unique<QOSCSPkg>()) {
  memset(in_.get(), 0, sizeof(QOSCSPkg));
  memset(out_.get(), 0, sizeof(QOSCSPkg));
}

void QueryHandler::BeginBatch() {
  now_ = SteadySeconds();
  limits_ = StartBatch(&out_->Body.QOSGetRes);
  begun_ = true;
}

int32_t QueryHandler::Handle(const Datagram& datagram, uint8_t* reply, int32_t room) {
  if (!begun_) BeginBatch();
  if (datagram.cut) {
    counters_->CountCut();
    return 0;
  }
  const int32_t decoded = DecodePacket(datagram.bytes, datagram.length, in_.get());
  if (decoded < 0) {
    counters_->CountDecodeFailure(decoded);
    return 0;
  }
  counters_->CountReceived(in_->Head.Cmd);
  if (in_->Head.Cmd == QOS_GET_REQ) return Answer(datagram, reply, room);
  TakeOther(datagram);
  return 0;
}

int32_t QueryHandler::Answer(const Datagram& datagram, uint8_t* reply, int32_t room) {
  if (!MayAnswer(*in_, datagram, now_, limits_.per_source, limits_.total, limiters_, counters_)) {
    return 0;
  }
  CompleteAnswer(in_->Body.QOSGetReq, &out_->Body.QOSGetRes);
  const int32_t length = EncodePacket(out_.get(), QOS_GET_RES, in_->Head.Seq, reply, room);
  return length > 0 ? length : 0;
}

}  // namespace service
