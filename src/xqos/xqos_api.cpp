// The probe handle: creation, release, and the two steps every exchange uses
// (send a packet, decode a received datagram).
#include <stdlib.h>
#include <string.h>

#include "net/endpoint.h"
#include "net/net_text.h"
#include "xqos/xqos_internal.h"

namespace {

constexpr int32_t kProtoVer = 10;

// Runs the steps of a creation on a handle whose record exists; the caller
// releases the handle whatever this answers.
xqos_status CreateSteps(xqos_api_handle* handle, const xqos_create_options* options) {
  xqos_status status = xqos_create_protohandle(handle);
  if (status != XQOS_OK) return status;
  status = xqos_get_qosconnd_iplist(handle, options->server_address, options->server_port);
  if (status != XQOS_OK) return status;
  handle->requested_flags = QOS_RESFLAG_GAMESVR_LIST;
  for (int32_t i = 0; i < handle->node_count; ++i) {
    const bool own_entry = strcmp(handle->node_infos[i].address, options->server_address) == 0;
    handle->node_states[i].state = own_entry ? XQOS_NODE_FINISHED : XQOS_NODE_PENDING;
  }
  status = xqos_query_nodes(handle);
  if (status != XQOS_OK) return status;
  // A request that comes after the last wait still ends the creation without
  // a handle: the caller is going away.
  return xqos_cancel_requested(handle) ? XQOS_ERR_CANCELLED : XQOS_OK;
}

}  // namespace

int32_t xqos_bounded_count(int64_t count, int32_t capacity) {
  if (count <= 0) return 0;
  return count > capacity ? capacity : static_cast<int32_t>(count);
}

void xqos_copy_gamesvr_list(QosCSGameSvrList* destination, const QosCSGameSvrList* source) {
  NetCopyText(destination->Mask, sizeof(destination->Mask), source->Mask);
  int32_t count = xqos_bounded_count(source->GameSvrNum, QOS_CS_MAX_GAMESVR);
  // The count kept is the number of entries held, so a negative count from
  // the wire never reaches a reader as a length.
  destination->GameSvrNum = count;
  for (int32_t i = 0; i < count; ++i) {
    NetCopyText(destination->GameSvrIPList[i], sizeof(destination->GameSvrIPList[i]),
                source->GameSvrIPList[i]);
  }
}

int32_t xqos_send_get_req(xqos_api_handle* handle, int32_t socket, int32_t business_id,
                          uint16_t result_flags) {
  QOSGetReq* body = &handle->request.Body.QOSGetReq;
  memset(body, 0, sizeof(*body));
  body->BusinessID = business_id;
  body->QosResFlag = result_flags;
  body->SpdFlag = 0;
  return xqos_send_pkg(handle, socket, QOS_GET_REQ, &handle->request);
}

int32_t xqos_add_cancel_wake(const xqos_api_handle* handle, OsSocketSet* set, int32_t highest) {
  const int32_t wake = handle->cancel_wake != nullptr ? handle->cancel_wake->socket : OS_NO_SOCKET;
  if (wake == OS_NO_SOCKET || SocketSetAdd(set, wake) == 0) return highest + 1;
  return (wake > highest ? wake : highest) + 1;
}

bool xqos_wait_cancelled(const xqos_api_handle* handle, const OsSocketSet* set) {
  const int32_t wake = handle->cancel_wake != nullptr ? handle->cancel_wake->socket : OS_NO_SOCKET;
  if (wake == OS_NO_SOCKET) return xqos_cancel_requested(handle);
  return SocketSetIsReady(set, wake) != 0;
}

const char* xqos_status_text(xqos_status status) {
  switch (status) {
    case XQOS_OK:
      return "ok";
    case XQOS_ERR_HANDLE_MEMORY:
      return "calloc err";
    case XQOS_ERR_PROTOCOL:
      return "xqos_create_protohandle err";
    case XQOS_ERR_CANCELLED:
      return "xqos_create_api_handle cancelled";
    case XQOS_ERR_SERVER_ADDRESS:
    case XQOS_ERR_SERVER_SILENT:
    case XQOS_ERR_SERVER_REFUSED:
    case XQOS_ERR_SEND:
    case XQOS_ERR_SERVER_GARBLED:
    case XQOS_ERR_NODE_MEMORY:
    case XQOS_ERR_NODE_ADDRESS:
    case XQOS_ERR_SERVER_EMPTY:
    case XQOS_ERR_SERVER_OVERSIZE:
      break;
  }
  return "xqos_get_qosconnd_iplist fail";
}

xqos_status xqos_create(const xqos_create_options* options, xqos_api_handle** handle_out) {
  // Without a place for the handle or a server there is nothing to discover.
  if (options == nullptr || handle_out == nullptr || options->server_address == nullptr) {
    return XQOS_ERR_SERVER_ADDRESS;
  }
  xqos_api_handle* handle = static_cast<xqos_api_handle*>(calloc(1, sizeof(xqos_api_handle)));
  if (handle == nullptr) return XQOS_ERR_HANDLE_MEMORY;
  // The process's generator, reseeded at each creation with the time in
  // seconds; the first packet carries its next value plus 1.
  TimeRecord seed_time = {};
  ReadClock(&seed_time);
  srand(static_cast<unsigned>(seed_time.seconds));
  handle->seq = static_cast<uint32_t>(rand());
  handle->business_id = options->business_id;
  handle->cancel = options->cancel;
  handle->cancel_wake = options->cancel_wake;
  handle->sockets_started = StartSockets();

  const xqos_status status = CreateSteps(handle, options);
  if (status != XQOS_OK) {
    // The one way out of a failed creation: everything opened is closed.
    xqos_destroy_api_handle(&handle);
    return status;
  }
  handle->cancel = nullptr;
  handle->cancel_wake = nullptr;
  *handle_out = handle;
  return XQOS_OK;
}

int xqos_create_api_handle(xqos_api_handle** handle_out, int32_t business_id,
                           const char* server_address, uint16_t server_port, char* error_text,
                           int32_t error_size) {
  const xqos_create_options options = {business_id, server_address, server_port, nullptr, nullptr};
  const xqos_status status = xqos_create(&options, handle_out);
  if (status == XQOS_OK) return 0;
  // Every failure text is cut to the caller's buffer and terminated.
  if (error_text != nullptr && error_size > 0) {
    NetCopyText(error_text, static_cast<size_t>(error_size), xqos_status_text(status));
  }
  return -1;
}

int xqos_destroy_api_handle(xqos_api_handle** handle_ptr) {
  if (handle_ptr == nullptr || *handle_ptr == nullptr) return 0;
  xqos_api_handle* handle = *handle_ptr;
  free(handle->proto);
  handle->proto = nullptr;
  if (handle->node_states != nullptr) {
    for (int32_t i = 0; i < handle->node_count; ++i) {
      if (handle->node_states[i].socket != -1) CloseEndpoint(handle->node_states[i].socket);
      handle->node_states[i].socket = -1;
    }
  }
  handle->node_count = 0;
  // One stop for the one start, and only when that start succeeded: a failed
  // start must not take away the host's own reference to the library.
  if (handle->sockets_started == 1) StopSockets();
  handle->sockets_started = 0;
  free(handle->node_states);
  free(handle->node_infos);
  free(handle);
  *handle_ptr = nullptr;
  return 0;
}

xqos_status xqos_create_protohandle(xqos_api_handle* handle) {
  xqos_proto_handle* proto = static_cast<xqos_proto_handle*>(calloc(1, sizeof(xqos_proto_handle)));
  if (proto == nullptr) return XQOS_ERR_PROTOCOL;
  proto->lib = qos_cs_library();
  proto->pkg_meta = schema_find_struct(proto->lib, "QOSCSPkg");
  proto->head_meta = schema_find_struct(proto->lib, "QOSCSPkgHead");
  proto->body_meta = schema_find_struct(proto->lib, "QOSCSPkgBody");
  if (proto->pkg_meta == nullptr || proto->head_meta == nullptr || proto->body_meta == nullptr) {
    free(proto);
    return XQOS_ERR_PROTOCOL;
  }
  handle->proto = proto;
  return XQOS_OK;
}

int32_t xqos_send_pkg(xqos_api_handle* handle, int32_t socket, uint16_t cmd, QOSCSPkg* pkg) {
  pkg->Head.Cmd = cmd;
  pkg->Head.Magic = static_cast<uint16_t>(QOS_CS_MAGIC);
  pkg->Head.ProtoVer = kProtoVer;
  ++handle->seq;  // wraps at 32 bits; moves even when the encoding fails
  pkg->Head.Seq = handle->seq;
  schema_buffer wire = {handle->wire, XQOS_BUFFER_SIZE};
  const schema_buffer host = {pkg, static_cast<int32_t>(sizeof(QOSCSPkg))};
  if (schema_encode(handle->proto->pkg_meta, &wire, &host, 0) != 0) return -1;
  return SendNow(socket, handle->wire, wire.size);
}

int32_t xqos_decode_pkg(const xqos_proto_handle* proto, const void* bytes, int32_t length,
                        QOSCSPkg* pkg) {
  schema_buffer host = {pkg, static_cast<int32_t>(sizeof(QOSCSPkg))};
  const schema_buffer wire = {const_cast<void*>(bytes), length};
  if (schema_decode(proto->head_meta, &host, &wire, 0) < 0) return -1;
  return schema_decode(proto->pkg_meta, &host, &wire, pkg->Head.ProtoVer);
}
