// The probe engine: a probe handle asks a QoS server for its relay nodes,
// queries every node for its details, and then sends quality reports to a
// usable node chosen at random. Plain functions, no locks and no threads; a
// handle is used by one thread at a time.
#ifndef LINKPROBE_XQOS_XQOS_API_H
#define LINKPROBE_XQOS_XQOS_API_H

#include <stdint.h>

#include <atomic>

#include "net/timed_io.h"
#include "schema/qos_cs.h"

// Every network buffer of the engine holds one whole packet.
enum { XQOS_BUFFER_SIZE = 20152 };
static_assert(sizeof(QOSCSPkg) == XQOS_BUFFER_SIZE, "one packet fills one buffer");

enum { XQOS_ADDRESS_SIZE = 128 };

// What a creation answers: XQOS_OK, or the one reason it failed. Every
// reason has its text (xqos_status_text), the one the module logs.
enum xqos_status : int32_t {
  XQOS_OK = 0,
  XQOS_ERR_HANDLE_MEMORY = 1,     // the handle record cannot be allocated
  XQOS_ERR_PROTOCOL = 2,          // the protocol record: no memory, or a description missing
  XQOS_ERR_SERVER_ADDRESS = 3,    // the server's address and port cannot be opened
  XQOS_ERR_SERVER_SILENT = 4,     // no answer to any of the 3 requests
  XQOS_ERR_SERVER_REFUSED = 5,    // the server's port refused (ICMP port unreachable)
  XQOS_ERR_SEND = 6,              // no request could be sent
  XQOS_ERR_SERVER_GARBLED = 7,    // the server's answer does not decode
  XQOS_ERR_NODE_MEMORY = 8,       // the node table cannot be allocated
  XQOS_ERR_NODE_ADDRESS = 9,      // a node the server listed cannot be opened
  XQOS_ERR_CANCELLED = 10,        // the caller's cancel request was seen
  XQOS_ERR_SERVER_EMPTY = 11,     // the server answered with an empty datagram
  XQOS_ERR_SERVER_OVERSIZE = 12,  // ... with one longer than any QoS packet
};

// A creation's cancel request: a flag the caller owns, 0 until it asks a
// creation under way to stop, and where the caller has one, a wake
// (net/timed_io.h) raised beside it. Every wait of the creation holds the
// wake in its set, so a request ends the wait under way at once; without a
// wake the waits look at the flag every XQOS_CANCEL_POLL_MS instead.
typedef std::atomic<int32_t> xqos_cancel_flag;
// The wake of a request, opened by the request's owner (false when none
// could be made, the creation then looking at the flag) and closed once no
// creation uses it any more.
inline bool xqos_cancel_wake_open(OsWake* wake) { return WakeOpen(wake) != 0; }
inline void xqos_cancel_wake_close(OsWake* wake) { WakeClose(wake); }
// Asks for the stop, from any thread: the flag set, then the wake (may be
// null) raised.
inline void xqos_cancel_request(xqos_cancel_flag* flag, const OsWake* wake) {
  flag->store(1);
  if (wake != nullptr) WakeRaise(wake);
}

// Set in xqos_node_info.flags when the node did not answer its query in time.
constexpr uint32_t XQOS_NODE_TIMEDOUT = 0x80000000u;

enum xqos_node_status : int32_t {
  XQOS_NODE_PENDING = 0,   // a node query is due
  XQOS_NODE_WAITING = 1,   // a node query went out at sent_time; its reply is awaited
  XQOS_NODE_FINISHED = 2,  // nothing more is sent; replies are no longer taken
};

struct xqos_proto_handle {
  const schema_library* lib;
  const schema_struct* head_meta;
  const schema_struct* body_meta;
  const schema_struct* pkg_meta;
};

struct xqos_node_state {
  int32_t socket;  // -1 while none is open
  int32_t index;   // position of the node's xqos_node_info
  xqos_node_status state;
  TimeRecord sent_time;  // `now` when the last node query was sent
  int32_t send_failures;
};

struct xqos_node_info {
  char address[XQOS_ADDRESS_SIZE];
  uint32_t flags;  // QOS_RESFLAG_* bits of what `details` holds, XQOS_NODE_TIMEDOUT
  QOSGetRes details;
};

// Fine timing of a node's query, kept beside the node records: stamped with
// the monotonic clock at the send and at the reply. rtt_us is -1 until a reply
// is taken.
struct xqos_node_timing {
  uint64_t sent_us;
  int64_t rtt_us;
};

struct xqos_api_handle {
  xqos_proto_handle* proto;
  uint32_t requested_flags;
  int32_t business_id;
  int32_t node_count;
  xqos_node_state* node_states;
  xqos_node_info* node_infos;
  TimeRecord now;  // the last reading of the monotonic clock
  OsSocketSet read_set;
  int32_t max_socket;
  uint32_t seq;
  // The creation's cancel request and its wake, or null; cleared before the
  // handle is handed out, since they govern the creation only.
  const xqos_cancel_flag* cancel;
  const OsWake* cancel_wake;
  // 1 when this handle's start of the socket library succeeded, so its release
  // owes one stop.
  int32_t sockets_started;
  xqos_node_timing node_timings[QOS_CS_MAX_CONNDIP];
  // Working buffers of the exchanges: one encoded or received datagram and the
  // packets sent and received, so no exchange allocates or needs a large stack.
  unsigned char wire[XQOS_BUFFER_SIZE];
  QOSCSPkg request;
  QOSCSPkg reply;
};

// What a creation is given. `cancel` may be null: the creation then runs to
// its end.
struct xqos_create_options {
  int32_t business_id;
  const char* server_address;  // dotted IPv4, as the caller resolved it
  uint16_t server_port;
  const xqos_cancel_flag* cancel;
  const OsWake* cancel_wake;  // raised with a request; null for none
};

// Creates a probe handle: discovery against the QoS server and the node
// query, which together block for up to 3 x 2 s plus a little over 3000 ms.
// Answers XQOS_OK with the handle stored in *handle_out, or the reason it
// failed with *handle_out untouched and everything it opened closed. A
// cancel request ends the wait under way (a name look-up's within
// ENDPOINT_RESOLVE_SLICE_MS); once it is seen the creation sends nothing
// more and answers XQOS_ERR_CANCELLED.
enum { XQOS_CANCEL_POLL_MS = 20 };
[[nodiscard]] xqos_status xqos_create(const xqos_create_options* options,
                                      xqos_api_handle** handle_out);
// The text of a status: "calloc err", "xqos_create_protohandle err",
// "xqos_get_qosconnd_iplist fail", "xqos_create_api_handle cancelled", or
// "ok"; never null.
const char* xqos_status_text(xqos_status status);

// xqos_create without a cancel request, answering 0, or -1 with the status's
// text cut to error_size - 1 characters and terminated.
[[nodiscard]] int xqos_create_api_handle(xqos_api_handle** handle_out, int32_t business_id,
                                         const char* server_address, uint16_t server_port,
                                         char* error_text, int32_t error_size);
// Releases the handle in *handle_ptr and sets it to null; answers 0.
int xqos_destroy_api_handle(xqos_api_handle** handle_ptr);

// Completes the head of `pkg` (Cmd, Magic, ProtoVer, the next Seq), encodes it
// and sends it on `socket`: bytes sent, 0 when the socket would block, -1 when
// encoding or sending fails.
[[nodiscard]] int32_t xqos_send_pkg(xqos_api_handle* handle, int32_t socket, uint16_t cmd,
                                    QOSCSPkg* pkg);
// Decodes one received datagram into `pkg`: negative on failure, else 0 or more.
[[nodiscard]] int32_t xqos_decode_pkg(const xqos_proto_handle* proto, const void* bytes,
                                      int32_t length, QOSCSPkg* pkg);

// The node a report went to: its address as the server listed it and the
// port its socket is connected to.
struct xqos_report_target {
  char address[XQOS_ADDRESS_SIZE];
  uint16_t port;
};

// Sends `report` as a QOS_REP to a usable node chosen at random; the last
// bytes of its CltID and ServerID are set to NUL first. Answers -1 when no
// node is usable, else the result of xqos_send_pkg. With a `target`, the
// chosen node is named there (the address is empty when none was chosen).
[[nodiscard]] int32_t xqos_send_report(xqos_api_handle* handle, QOSRep* report,
                                       xqos_report_target* target = nullptr);
// A randomly chosen usable node, or null.
[[nodiscard]] xqos_node_state* xqos_pick_node(xqos_api_handle* handle);

// Steps of creation, called in this order; each answers XQOS_OK (0) or why
// it failed (XQOS_ERR_CANCELLED once the handle's cancel request is seen).
[[nodiscard]] xqos_status xqos_create_protohandle(xqos_api_handle* handle);
[[nodiscard]] xqos_status xqos_get_qosconnd_iplist(xqos_api_handle* handle,
                                                   const char* server_address,
                                                   uint16_t server_port);
// Queries every node not yet finished until each is; answers XQOS_OK, or
// XQOS_ERR_CANCELLED when the handle's cancel request ended it first.
xqos_status xqos_query_nodes(xqos_api_handle* handle);

// Whether the handle's creation has been asked to stop.
inline bool xqos_cancel_requested(const xqos_api_handle* handle) {
  return handle->cancel != nullptr && handle->cancel->load() != 0;
}

// Whether a node may receive a report: a score above 20, or no score and not
// timed out.
[[nodiscard]] bool xqos_node_usable(const xqos_node_info* info);

#endif  // LINKPROBE_XQOS_XQOS_API_H
