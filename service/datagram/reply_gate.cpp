#include "datagram/reply_gate.h"

#include "datagram/wire.h"

namespace service {

bool MayAnswer(const QOSCSPkg& request, const Datagram& datagram, double now,
               const RateSetting& per_source, const RateSetting& total, ReplyLimiters* limiters,
               DatagramCounters* counters) {
  if (!IsWellFormedRequest(request, datagram.length)) {
    counters->CountUnanswered(Unanswered::kMalformed);
    return false;
  }
  if (IsBroadcastOrMulticast(datagram.from.address)) {
    counters->CountUnanswered(Unanswered::kBroadcast);
    return false;
  }
  // The source's own bucket first, so a flood from one address spends no
  // more of the total than its burst.
  if (!limiters->per_source.Allow(datagram.from.address, now, per_source)) {
    counters->CountUnanswered(Unanswered::kSourceLimit);
    return false;
  }
  if (!limiters->total.Allow(now, total)) {
    counters->CountUnanswered(Unanswered::kTotalLimit);
    return false;
  }
  return true;
}

}  // namespace service
