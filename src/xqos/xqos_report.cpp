// Report dispatch: a QOS_REP to one usable node chosen at random. No answer is
// expected.
#include <stdlib.h>
#include <string.h>

#include "xqos/xqos_internal.h"

namespace {

constexpr uint16_t kMinimumUsableScore = 21;  // a score of 20 or less is unusable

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

int32_t xqos_send_report(xqos_api_handle* handle, QOSRep* report) {
  if (handle == nullptr || report == nullptr) return -1;
  // The caller's structure shows the cut: each identifier holds at most 31
  // characters afterwards.
  report->CltID[sizeof(report->CltID) - 1] = '\0';
  report->ServerID[sizeof(report->ServerID) - 1] = '\0';
  xqos_node_state* node = xqos_pick_node(handle);
  if (node == nullptr) return -1;
  memcpy(&handle->request.Body.QOSRep, report, sizeof(QOSRep));
  return xqos_send_pkg(handle, node->socket, QOS_REP, &handle->request);
}
