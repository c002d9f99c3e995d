// Node discovery: the QOS_GET_REQ / QOS_GET_RES exchange with the QoS server,
// and the node table built from its reply.
#include <stdlib.h>
#include <string.h>

#include "net/endpoint.h"
#include "net/net_text.h"
#include "xqos/xqos_internal.h"

namespace {

constexpr int32_t kDiscoveryBusinessId = 100;
constexpr int kDiscoveryAttempts = 3;
constexpr uint64_t kDiscoveryWaitUs = 2000000;  // per attempt, from its send
constexpr size_t kEndpointSize = 256;           // "udp://%s:%d", at most 255 characters

bool CancelRequested(const void* handle) {
  return xqos_cancel_requested(static_cast<const xqos_api_handle*>(handle));
}

// The creation's cancel request as the endpoint open asks it, while it
// waits for the resolver.
EndpointCancel OpenCancel(const xqos_api_handle* handle) {
  return EndpointCancel{CancelRequested, handle};
}

// Builds the node table from the server's reply and opens one socket per node.
// On failure the sockets opened so far stay in the table for the release.
xqos_status BuildNodeTable(xqos_api_handle* handle, const QOSGetRes* reply,
                           const char* server_address) {
  // The decoder refuses longer lists; the engine never trusts a count it did
  // not check itself.
  if (reply->ConndIPPortNum > static_cast<uint32_t>(QOS_CS_MAX_CONNDIP)) {
    return XQOS_ERR_SERVER_GARBLED;
  }
  const int32_t count = static_cast<int32_t>(reply->ConndIPPortNum);
  const size_t slots = count > 0 ? static_cast<size_t>(count) : 1u;
  xqos_node_state* states = static_cast<xqos_node_state*>(calloc(slots, sizeof(xqos_node_state)));
  xqos_node_info* infos = static_cast<xqos_node_info*>(calloc(slots, sizeof(xqos_node_info)));
  if (states == nullptr || infos == nullptr) {
    free(states);
    free(infos);
    return XQOS_ERR_NODE_MEMORY;
  }
  // A zero-filled socket would be descriptor 0 on POSIX, the host's standard
  // input: every node starts with none, and the count is set only once both
  // arrays exist, so a release after any failure closes exactly what opened.
  for (int32_t i = 0; i < count; ++i) states[i].socket = -1;
  handle->node_states = states;
  handle->node_infos = infos;
  handle->node_count = count;
  handle->max_socket = 0;

  for (int32_t i = 0; i < count; ++i) {
    // Opening an endpoint may ask the resolver for a name: a cancel request
    // is looked at before each one.
    if (xqos_cancel_requested(handle)) return XQOS_ERR_CANCELLED;
    xqos_node_info* info = &infos[i];
    const QOSConndIPPortList* entry = &reply->ConndIPPortList[i];
    NetCopyText(info->address, sizeof(info->address), entry->ConndIP, sizeof(entry->ConndIP));
    info->details.GroupID = reply->GroupID;
    info->details.ConndIPPortNum = reply->ConndIPPortNum;
    for (int32_t j = 0; j < count; ++j) {
      QOSConndIPPortList* copy = &info->details.ConndIPPortList[j];
      NetCopyText(copy->ConndIP, sizeof(copy->ConndIP), reply->ConndIPPortList[j].ConndIP,
                  sizeof(copy->ConndIP));
      copy->ConndPort = reply->ConndIPPortList[j].ConndPort;
    }
    info->flags = QOS_RESFLAG_CONNDIP_LIST;
    if (strcmp(info->address, server_address) == 0) {
      xqos_copy_gamesvr_list(&info->details.GameSvrList, &reply->GameSvrList);
      info->flags |= QOS_RESFLAG_GAMESVR_LIST;
    }
    handle->node_timings[i].sent_us = 0;
    handle->node_timings[i].rtt_us = -1;

    char endpoint[kEndpointSize] = {};
    NetFormat(endpoint, sizeof(endpoint), "udp://%.*s:%d", static_cast<int>(sizeof(entry->ConndIP)),
              entry->ConndIP, static_cast<int>(static_cast<int32_t>(entry->ConndPort)));
    const EndpointCancel cancel = OpenCancel(handle);
    states[i].socket = OpenEndpoint(endpoint, &cancel);
    if (states[i].socket == OS_NO_SOCKET) {
      return xqos_cancel_requested(handle) ? XQOS_ERR_CANCELLED : XQOS_ERR_NODE_ADDRESS;
    }
    states[i].index = i;
    if (states[i].socket > handle->max_socket) handle->max_socket = states[i].socket;
  }
  return XQOS_OK;
}

// The Seq of every request this discovery has sent, so that an answer to an
// earlier attempt still counts when it comes late.
struct SentRequests {
  uint32_t seqs[kDiscoveryAttempts];
  int count;

  bool Holds(uint32_t seq) const {
    for (int i = 0; i < count; ++i) {
      if (seqs[i] == seq) return true;
    }
    return false;
  }
};

enum class WaitOutcome {
  kNoAnswer,
  kRefused,
  kEmpty,
  kOversize,
  kAnswer,
  kUndecodable,
  kCancelled
};

// Waits for the server's answer until 2 s after the attempt's send, on the
// monotonic clock. Datagrams that are not the answer (another Cmd, a Seq this
// discovery never sent) are dropped and the wait goes on; a receive error
// (an ICMP port unreachable among them, kRefused; an empty or over-size
// datagram, kEmpty / kOversize) or a datagram that does not decode ends it,
// and so does a cancel request, through its wake. The answer is left
// decoded in handle->reply.
WaitOutcome AwaitAnswer(xqos_api_handle* handle, int32_t socket, const SentRequests& sent,
                        uint64_t sent_at) {
  for (;;) {
    const uint64_t now = MonotonicMicroseconds();
    if (now - sent_at >= kDiscoveryWaitUs) return WaitOutcome::kNoAnswer;
    const uint64_t left = kDiscoveryWaitUs - (now - sent_at);
    SocketSetClear(&handle->read_set);
    SocketSetAdd(&handle->read_set, socket);
    const int32_t descriptors = xqos_add_cancel_wake(handle, &handle->read_set, socket);
    const uint64_t slice = static_cast<uint64_t>(kXqosWaitSliceUs);
    const int ready = WaitReadable(&handle->read_set, descriptors, 0,
                                   static_cast<int32_t>(left < slice ? left : slice));
    if (xqos_wait_cancelled(handle, &handle->read_set)) return WaitOutcome::kCancelled;
    if (ready < 0) return WaitOutcome::kNoAnswer;
    if (SocketSetIsReady(&handle->read_set, socket) == 0) continue;
    ReceiveTrouble trouble = RECEIVE_FINE;
    const int32_t received = ReceiveNowNoting(socket, handle->wire, XQOS_BUFFER_SIZE, &trouble);
    if (received <= 0) {
      if (trouble == RECEIVE_REFUSED) return WaitOutcome::kRefused;
      if (trouble == RECEIVE_EMPTY) return WaitOutcome::kEmpty;
      if (trouble == RECEIVE_TOO_LONG) return WaitOutcome::kOversize;
      return WaitOutcome::kNoAnswer;
    }
    memset(&handle->reply, 0, sizeof(handle->reply));
    if (xqos_decode_pkg(handle->proto, handle->wire, received, &handle->reply) < 0) {
      return WaitOutcome::kUndecodable;
    }
    if (handle->reply.Head.Cmd == QOS_GET_RES && sent.Holds(handle->reply.Head.Seq)) {
      return WaitOutcome::kAnswer;
    }
  }
}

}  // namespace

xqos_status xqos_get_qosconnd_iplist(xqos_api_handle* handle, const char* server_address,
                                     uint16_t server_port) {
  char endpoint[kEndpointSize] = {};
  NetFormat(endpoint, sizeof(endpoint), "udp://%s:%d", server_address,
            static_cast<int>(server_port));
  const EndpointCancel cancel = OpenCancel(handle);
  const int32_t socket = OpenEndpoint(endpoint, &cancel);
  if (socket == OS_NO_SOCKET) {
    return xqos_cancel_requested(handle) ? XQOS_ERR_CANCELLED : XQOS_ERR_SERVER_ADDRESS;
  }

  // What the attempts end with when none is answered: silence, unless a
  // refusal was seen or no request could be sent at all.
  xqos_status status = XQOS_ERR_SEND;
  SentRequests sent = {};
  for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
    if (xqos_cancel_requested(handle)) {
      status = XQOS_ERR_CANCELLED;
      break;
    }
    // The request body is filled anew for every attempt, and replies are
    // decoded into a packet of their own, so a late answer to an earlier
    // attempt can never change what the next request says.
    if (xqos_send_get_req(handle, socket, kDiscoveryBusinessId,
                          QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST) < 0) {
      continue;
    }
    sent.seqs[sent.count++] = handle->seq;
    const WaitOutcome outcome = AwaitAnswer(handle, socket, sent, MonotonicMicroseconds());
    if (outcome == WaitOutcome::kCancelled) {
      status = XQOS_ERR_CANCELLED;
      break;
    }
    if (outcome == WaitOutcome::kUndecodable) {
      status = XQOS_ERR_SERVER_GARBLED;
      break;
    }
    if (outcome == WaitOutcome::kAnswer) {
      status = BuildNodeTable(handle, &handle->reply.Body.QOSGetRes, server_address);
      break;
    }
    // An attempt that ends without an answer: what the server did, when it
    // did anything, outlasts a later silence.
    if (outcome == WaitOutcome::kRefused) {
      status = XQOS_ERR_SERVER_REFUSED;
    } else if (outcome == WaitOutcome::kEmpty) {
      status = XQOS_ERR_SERVER_EMPTY;
    } else if (outcome == WaitOutcome::kOversize) {
      status = XQOS_ERR_SERVER_OVERSIZE;
    } else if (status == XQOS_ERR_SEND) {
      status = XQOS_ERR_SERVER_SILENT;
    }
  }
  CloseEndpoint(socket);
  return status;
}
