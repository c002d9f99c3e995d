#include "datagram/reply_fields.h"

#include <string.h>

namespace service {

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
