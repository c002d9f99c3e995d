// Helpers shared by the engine's files; not part of its interface.
#ifndef LINKPROBE_XQOS_XQOS_INTERNAL_H
#define LINKPROBE_XQOS_XQOS_INTERNAL_H

#include "xqos/xqos_api.h"

// Ceilings the engine keeps to whatever a count from the wire says: a count
// below 0 copies nothing, one above the capacity copies the capacity.
int32_t xqos_bounded_count(int64_t count, int32_t capacity);

// Copies a game-server group, each text cut to 31 characters and terminated,
// and only the entries its count names (a negative count holds none).
void xqos_copy_gamesvr_list(QosCSGameSvrList* destination, const QosCSGameSvrList* source);

// Sends a QOS_GET_REQ with the given business code and result flags and no
// speed data; the request packet's body is filled anew each time.
int32_t xqos_send_get_req(xqos_api_handle* handle, int32_t socket, int32_t business_id,
                          uint16_t result_flags);

// The longest single readiness wait of an exchange: the clock is read again
// after each, so a deadline is kept to within a slice, and a cancel request
// without a wake is looked at as often.
constexpr int32_t kXqosWaitSliceUs = XQOS_CANCEL_POLL_MS * 1000;

// Adds the creation's cancel wake to `set`, where it has one; answers the
// descriptor count a wait on the set takes, `highest` being the highest
// socket of the set besides.
int32_t xqos_add_cancel_wake(const xqos_api_handle* handle, OsSocketSet* set, int32_t highest);
// Whether the wait just made on `set` ended for a cancel request: its wake is
// ready, or, for a request without a wake, it has been asked for.
bool xqos_wait_cancelled(const xqos_api_handle* handle, const OsSocketSet* set);

#endif  // LINKPROBE_XQOS_XQOS_INTERNAL_H
