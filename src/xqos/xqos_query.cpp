// The node query loop: every node is sent a QOS_GET_REQ over its own socket,
// and one loop with a short readiness wait takes the replies until each node
// has answered, failed its sends or passed its deadline.
#include <string.h>

#include "xqos/xqos_internal.h"

namespace {

constexpr int32_t kCycleWaitMicroseconds = 10000;
constexpr int32_t kReplyDeadlineMs = 3000;
constexpr int32_t kMaxSendFailures = 3;

bool AllFinished(const xqos_api_handle* handle) {
  for (int32_t i = 0; i < handle->node_count; ++i) {
    if (handle->node_states[i].state != XQOS_NODE_FINISHED) return false;
  }
  return true;
}

xqos_node_info* InfoOf(xqos_api_handle* handle, const xqos_node_state* node) {
  if (node->index < 0 || node->index >= handle->node_count) return nullptr;
  return &handle->node_infos[node->index];
}

xqos_node_timing* TimingOf(xqos_api_handle* handle, const xqos_node_state* node) {
  if (node->index < 0 || node->index >= QOS_CS_MAX_CONNDIP) return nullptr;
  return &handle->node_timings[node->index];
}

void SendQuery(xqos_api_handle* handle, xqos_node_state* node) {
  const int32_t sent = xqos_send_get_req(handle, node->socket, handle->business_id,
                                         static_cast<uint16_t>(handle->requested_flags));
  if (sent < 0) {
    // The 4th failed send finishes the node; its flags stay as they are.
    if (++node->send_failures > kMaxSendFailures) node->state = XQOS_NODE_FINISHED;
    return;
  }
  // A send that would block counts as sent.
  node->state = XQOS_NODE_WAITING;
  node->sent_time = handle->now;
  if (xqos_node_timing* timing = TimingOf(handle, node)) timing->sent_us = MonotonicMicroseconds();
}

// Milliseconds from `sent` to `now`, with the microseconds borrowed into range
// first; 32-bit arithmetic that wraps rather than overflows.
int32_t ElapsedMs(const TimeRecord& now, const TimeRecord& sent) {
  uint32_t seconds = static_cast<uint32_t>(now.seconds) - static_cast<uint32_t>(sent.seconds);
  int32_t microseconds = now.microseconds - sent.microseconds;
  if (microseconds < 0) {
    seconds -= 1u;
    microseconds += 1000000;
  }
  return static_cast<int32_t>(seconds * 1000u + static_cast<uint32_t>(microseconds / 1000));
}

void CheckDeadline(xqos_api_handle* handle, xqos_node_state* node) {
  if (ElapsedMs(handle->now, node->sent_time) <= kReplyDeadlineMs) return;
  node->state = XQOS_NODE_FINISHED;
  if (xqos_node_info* info = InfoOf(handle, node)) info->flags |= XQOS_NODE_TIMEDOUT;
}

void ApplyReply(xqos_api_handle* handle, xqos_node_state* node, const QOSGetRes* reply) {
  // Only a waiting node takes a reply; its Seq is not compared with anything.
  if (node->state != XQOS_NODE_WAITING) return;
  node->state = XQOS_NODE_FINISHED;
  if (xqos_node_timing* timing = TimingOf(handle, node)) {
    timing->rtt_us = static_cast<int64_t>(MonotonicMicroseconds() - timing->sent_us);
  }
  xqos_node_info* info = InfoOf(handle, node);
  if (info == nullptr) return;
  QOSGetRes* details = &info->details;
  details->GroupID = reply->GroupID;
  if (reply->QosResFlag & QOS_RESFLAG_SCORE) {
    info->flags |= QOS_RESFLAG_SCORE;
    details->Score = reply->Score;
  }
  if (reply->QosResFlag & QOS_RESFLAG_GAMESVR_LIST) {
    info->flags |= QOS_RESFLAG_GAMESVR_LIST;
    xqos_copy_gamesvr_list(&details->GameSvrList, &reply->GameSvrList);
  }
  if (reply->QosResFlag & QOS_RESFLAG_QOSLIST) {
    info->flags |= QOS_RESFLAG_QOSLIST;
    const int32_t count = xqos_bounded_count(reply->QosNum, QOS_CS_MAX_QOSLIST);
    details->QosNum = static_cast<uint16_t>(count);
    memcpy(details->QosList, reply->QosList, static_cast<size_t>(count) * sizeof(QOSCSQos));
  }
  // The node keeps the list of relay nodes copied at discovery, whatever the
  // reply's flags say.
}

void TakeReply(xqos_api_handle* handle, xqos_node_state* node) {
  const int32_t received = ReceiveNow(node->socket, handle->wire, XQOS_BUFFER_SIZE);
  // Receive errors (an ICMP port unreachable among them) and empty reads are
  // dropped; a waiting node then waits for its deadline.
  if (received <= 0) return;
  memset(&handle->reply, 0, sizeof(handle->reply));
  if (xqos_decode_pkg(handle->proto, handle->wire, received, &handle->reply) < 0) return;
  if (handle->reply.Head.Cmd != QOS_GET_RES) return;
  ApplyReply(handle, node, &handle->reply.Body.QOSGetRes);
}

// The readiness wait of one cycle: 10 ms, but never past the moment at which
// the next node pass (which judges deadlines by the reading just taken) can
// finish a waiting node, so a silent node is given up within a few ms of its
// deadline rather than up to two waits later.
int32_t CycleWaitMicroseconds(const xqos_api_handle* handle) {
  int64_t wait = kCycleWaitMicroseconds;
  for (int32_t i = 0; i < handle->node_count; ++i) {
    const xqos_node_state* node = &handle->node_states[i];
    if (node->state != XQOS_NODE_WAITING) continue;
    // A node times out once more than 3000 whole ms have elapsed, that is
    // from 3001 ms on.
    const int64_t elapsed_us =
        (static_cast<int64_t>(handle->now.seconds) - node->sent_time.seconds) * 1000000 +
        (handle->now.microseconds - node->sent_time.microseconds);
    const int64_t left = static_cast<int64_t>(kReplyDeadlineMs + 1) * 1000 - elapsed_us;
    if (left < wait) wait = left < 0 ? 0 : left;
  }
  return static_cast<int32_t>(wait);
}

}  // namespace

xqos_status xqos_query_nodes(xqos_api_handle* handle) {
  // The deadline is measured on the monotonic clock: setting the system time
  // during a query must neither hold a node for an hour nor time out a node
  // that answered in time.
  ReadMonotonicClock(&handle->now);
  while (!AllFinished(handle)) {
    // A request is looked at before every pass: none sends after it.
    if (xqos_cancel_requested(handle)) return XQOS_ERR_CANCELLED;
    for (int32_t i = 0; i < handle->node_count; ++i) {
      xqos_node_state* node = &handle->node_states[i];
      if (node->state == XQOS_NODE_PENDING) {
        SendQuery(handle, node);
      } else if (node->state == XQOS_NODE_WAITING) {
        CheckDeadline(handle, node);
      }
    }
    // Once the pass has finished every node there is nothing left to wait for.
    if (AllFinished(handle)) break;
    ReadMonotonicClock(&handle->now);

    // Finished nodes stay in the set, so their late replies are read and
    // dropped instead of piling up. The cancel request's wake goes first, so
    // there is always room for it, and ends the wait at once.
    SocketSetClear(&handle->read_set);
    const int32_t descriptors = xqos_add_cancel_wake(handle, &handle->read_set, handle->max_socket);
    for (int32_t i = 0; i < handle->node_count; ++i) {
      if (handle->node_states[i].socket == -1) continue;
      if (handle->read_set.count >= OS_SOCKET_SET_MAX) break;
      SocketSetAdd(&handle->read_set, handle->node_states[i].socket);
    }
    const int ready =
        WaitReadable(&handle->read_set, descriptors, 0, CycleWaitMicroseconds(handle));
    if (xqos_wait_cancelled(handle, &handle->read_set)) return XQOS_ERR_CANCELLED;
    if (ready < 1) continue;
    for (int32_t i = 0; i < handle->node_count; ++i) {
      xqos_node_state* node = &handle->node_states[i];
      if (node->socket != -1 && SocketSetIsReady(&handle->read_set, node->socket)) {
        TakeReply(handle, node);
      }
    }
  }
  return XQOS_OK;
}
