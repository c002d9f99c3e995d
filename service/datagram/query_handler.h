// The steps every handler of the service takes with a datagram, kept once:
// a cut datagram and one that does not decode are counted under their
// reason, one that decodes is counted by its command, and a QOS_GET_REQ that
// may be answered (MayAnswer) gets a QOS_GET_RES with the request's Seq. What
// the answer holds is the program's: it fills the body once a batch
// (StartBatch) and completes it for each request (CompleteAnswer). Any other
// command goes to TakeOther.
#ifndef LINKPROBE_SERVICE_DATAGRAM_QUERY_HANDLER_H
#define LINKPROBE_SERVICE_DATAGRAM_QUERY_HANDLER_H

#include <stdint.h>

#include <memory>

#include "base/rate_limit.h"
#include "datagram/datagram_loop.h"
#include "datagram/reply_gate.h"
#include "datagram/service_counters.h"
#include "schema/qos_cs.h"

namespace service {

class QueryHandler : public DatagramHandler {
 public:
  // The counters and limiters are the program's, shared by its workers.
  QueryHandler(DatagramCounters* counters, ReplyLimiters* limiters);

  void BeginBatch() final;
  int32_t Handle(const Datagram& datagram, uint8_t* reply, int32_t room) final;
  void RepliesSent(int sent, int refused) final { counters_->CountReplies(sent, refused); }
  void ReceiveBufferDrops(uint64_t count) final { counters_->receive_buffer_drops->Add(count); }

 protected:
  // The limits on answers, as the program's settings say for this batch.
  struct AnswerLimits {
    RateSetting per_source;
    RateSetting total;
  };
  // Once a batch, after the clock is read: fills what every answer of the
  // batch shares into `answer` (which keeps what the last batch left) and
  // says the limits.
  virtual AnswerLimits StartBatch(QOSGetRes* answer) = 0;
  // For one request that may be answered: the fields that follow from it.
  virtual void CompleteAnswer(const QOSGetReq& request, QOSGetRes* answer) = 0;
  // A datagram that decoded into in_ and is no query.
  virtual void TakeOther(const Datagram& /*datagram*/) {}

  // The datagram being handled, decoded; the clock read for this batch.
  std::unique_ptr<QOSCSPkg> in_;
  double now_ = 0;

 private:
  int32_t Answer(const Datagram& datagram, uint8_t* reply, int32_t room);

  DatagramCounters* const counters_;
  ReplyLimiters* const limiters_;
  std::unique_ptr<QOSCSPkg> out_;
  AnswerLimits limits_;
  bool begun_ = false;
};

}  // namespace service

#endif
