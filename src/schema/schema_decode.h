// The decoder's byte work, for the executor (schema_exec.h): network bytes
// into host fields. It is the gate between a received datagram and the host
// struct; the executor has checked the host side of every write, this checks
// the wire side of every read before it happens.
#ifndef LINKPROBE_SCHEMA_SCHEMA_DECODE_H
#define LINKPROBE_SCHEMA_SCHEMA_DECODE_H

#include <stdint.h>

#include "schema/schema.h"
#include "schema/schema_plan.h"
#include "schema/schema_text.h"

namespace schema_codec {

struct decoder {
  static SCHEMA_STEP void move(unsigned char* wire, unsigned char* host, int32_t unit, int32_t n) {
    swap_elements(host, wire, unit, n);
  }

  // A 4-byte length L, at least one byte after it, then L bytes ending in a
  // NUL that fit the `size`-byte host buffer at `at`. Host bytes after the
  // copied NUL keep their contents.
  static SCHEMA_STEP int32_t text(state& s, int32_t at, int32_t size) {
    const int32_t room = s.wire_size - s.cursor;
    if (room <= 4) return SCHEMA_ERR_NET_SPACE;
    const int32_t length = static_cast<int32_t>(load_be32(s.wire + s.cursor));
    // 1 <= length <= room - 4, as one unsigned comparison.
    if (static_cast<uint32_t>(length) - 1u >= static_cast<uint32_t>(room - 4)) {
      return SCHEMA_ERR_NET_SPACE;
    }
    const unsigned char* in = s.wire + s.cursor + 4;
    if (length > size || in[length - 1] != 0) return SCHEMA_ERR_STRING;
    copy_bytes(s.host + at, in, length);
    s.cursor += 4 + length;
    return 0;
  }

  // A declared size at `place` ends the instance begun at `start`: the cursor
  // goes there, skipping bytes unknown here or going back when fewer were
  // declared than read. A field or an end beyond the input fails.
  static SCHEMA_STEP int32_t size(state& s, int32_t start, int32_t place, int32_t width) {
    if (place < 0 || width > s.wire_size - place) return SCHEMA_ERR_NET_SPACE;
    const unsigned char* at = s.wire + place;
    const int32_t declared = static_cast<int32_t>(width == 2 ? load_be16(at) : load_be32(at));
    if (declared < 0 || declared > s.wire_size - start) return SCHEMA_ERR_NET_SPACE;
    s.cursor = start + declared;
    return 0;
  }
};

}  // namespace schema_codec

#endif  // LINKPROBE_SCHEMA_SCHEMA_DECODE_H
