#include "common/reply_gate.h"

#include <string.h>

#include "common/wire.h"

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

void CopyWireText(const std::string& text, char* out, size_t size) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

void FillGameServers(const std::string& mask, const std::vector<std::string>& servers,
                     QosCSGameSvrList* out) {
  CopyWireText(mask, out->Mask, sizeof(out->Mask));
  const size_t most = static_cast<size_t>(QOS_CS_MAX_GAMESVR);
  const size_t count = servers.size() < most ? servers.size() : most;
  out->GameSvrNum = static_cast<int32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    CopyWireText(servers[i], out->GameSvrIPList[i], XQOS_CS_STRING_LEN);
  }
}

}  // namespace service
