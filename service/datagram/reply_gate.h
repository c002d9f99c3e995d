// Whether a decoded query may be answered, the same for the node and the
// server: it is well formed, its source is no broadcast or multicast
// address, and the source's bucket and then the total one have a token. A
// query refused is counted under its reason.
#ifndef LINKPROBE_SERVICE_DATAGRAM_REPLY_GATE_H
#define LINKPROBE_SERVICE_DATAGRAM_REPLY_GATE_H

#include <stdint.h>

#include "datagram/datagram_loop.h"
#include "base/rate_limit.h"
#include "datagram/service_counters.h"
#include "schema/qos_cs.h"

namespace service {

struct ReplyLimiters {
  SourceLimiter per_source;
  TotalLimiter total;
};

[[nodiscard]] bool MayAnswer(const QOSCSPkg& request, const Datagram& datagram, double now,
                             const RateSetting& per_source, const RateSetting& total,
                             ReplyLimiters* limiters, DatagramCounters* counters);

}  // namespace service

#endif
