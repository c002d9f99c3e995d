// The wire as the service speaks it: through the schema layer's qos_cs
// tables and codec only. Decoding takes the two passes a client takes (the
// head first, for the sender's ProtoVer, then the whole packet with that
// version as cut-off); encoding fills the head as a client's sender does.
#ifndef LINKPROBE_SERVICE_DATAGRAM_WIRE_H
#define LINKPROBE_SERVICE_DATAGRAM_WIRE_H

#include <stdint.h>

#include "schema/qos_cs.h"

namespace service {

// The schema error codes a decode can answer, in a fixed order (for metric
// labels, the codec's names in lower case: "schema_err_version"), and the
// index of a code in it (the last index for any other).
constexpr int kDecodeErrorKinds = 8;
int DecodeErrorIndex(int32_t code);
const char* DecodeErrorLabel(int index);

// Decodes one datagram into *pkg (which is not cleared first); 0 or the
// schema's negative error code.
[[nodiscard]] int32_t DecodePacket(const uint8_t* bytes, int32_t length, QOSCSPkg* pkg);

// Sets Magic, ProtoVer 10, Cmd and Seq in the head and encodes the packet
// into `out`; the number of bytes, or the schema's negative error code.
[[nodiscard]] int32_t EncodePacket(QOSCSPkg* pkg, uint16_t cmd, uint32_t seq, uint8_t* out,
                                   int32_t room);

// A request worth an answer: it decoded, carries the magic, a 16-byte head,
// a ProtoVer of 10 or above, and is as long as its head and body say.
bool IsWellFormedRequest(const QOSCSPkg& pkg, int32_t length);

// The command's name for metric labels, in lower case ("qos_get_req"),
// "other" beyond them.
const char* CommandLabel(uint16_t cmd);
constexpr int kCommandKinds = 6;  // 1..5 by code, 0 for any other
int CommandIndex(uint16_t cmd);

}  // namespace service

#endif
