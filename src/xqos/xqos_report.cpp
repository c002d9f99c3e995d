// Report dispatch: a QOS_REP to one usable node chosen at random. No answer is
// expected.
#include <stdlib.h>
#include <string.h>

#include "net/net_text.h"
#include "xqos/xqos_internal.h"

namespace {

constexpr uint16_t kMinimumUsableScore = 21;  // a score of 20 or less is unusable

// The node's listed address, and the port of its own entry in the list as
// its endpoint took it: the low 16 bits of the listed number.
void NameTarget(const xqos_api_handle* handle, const xqos_node_state* node,
                xqos_report_target* target) {
  const ptrdiff_t position = node - handle->node_states;
  const xqos_node_info* info = &handle->node_infos[position];
  NetCopyText(target->address, sizeof(target->address), info->address);
  if (position < QOS_CS_MAX_CONNDIP) {
    target->port =
        static_cast<uint16_t>(info->details.ConndIPPortList[position].ConndPort & 0xFFFFu);
  }
}

}  // namespace

bool xqos_node_usable(const xqos_node_info* info) {
  if (info->flags & QOS_RESFLAG_SCORE) return info->details.Score >= kMinimumUsableScore;
  return (info->flags & XQOS_NODE_TIMEDOUT) == 0;
}

xqos_node_state* xqos_pick_node(xqos_api_handle* handle) {
  if (handle == nullptr || handle->node_infos == nullptr) return nullptr;
  int32_t usable[QOS_CS_MAX_CONNDIP] = {};
  int32_t count = 0;
  for (int32_t i = 0; i < handle->node_count && count < QOS_CS_MAX_CONNDIP; ++i) {
    if (xqos_node_usable(&handle->node_infos[i])) usable[count++] = i;
  }
  if (count == 0) return nullptr;
  return &handle->node_states[usable[rand() % count]];
}

int32_t xqos_send_report(xqos_api_handle* handle, QOSRep* report, xqos_report_target* target) {
  if (target != nullptr) memset(target, 0, sizeof(*target));
  if (handle == nullptr || report == nullptr) return -1;
  // The caller's structure shows the cut: each identifier holds at most 31
  // characters afterwards.
  report->CltID[sizeof(report->CltID) - 1] = '\0';
  report->ServerID[sizeof(report->ServerID) - 1] = '\0';
  xqos_node_state* node = xqos_pick_node(handle);
  if (node == nullptr) return -1;
  if (target != nullptr) NameTarget(handle, node, target);
  memcpy(&handle->request.Body.QOSRep, report, sizeof(QOSRep));
  return xqos_send_pkg(handle, node->socket, QOS_REP, &handle->request);
}
