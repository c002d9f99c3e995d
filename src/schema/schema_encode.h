// The encoder's byte work, for the executor (schema_exec.h): host fields into
// network bytes. The host struct is only read.
#ifndef LINKPROBE_SCHEMA_SCHEMA_ENCODE_H
#define LINKPROBE_SCHEMA_SCHEMA_ENCODE_H

#include <stdint.h>
#include <string.h>

#include "schema/schema.h"
#include "schema/schema_plan.h"
#include "schema/schema_text.h"

namespace schema_codec {

struct encoder {
  static SCHEMA_STEP void move(unsigned char* wire, const unsigned char* host, int32_t unit,
                               int32_t n) {
    swap_elements(wire, host, unit, n);
  }

  // The host string in the `size` bytes at `at`: up to and with its first
  // NUL, after a 4-byte length that counts the NUL.
  static SCHEMA_STEP int32_t text(state& s, int32_t at, int32_t size) {
    const unsigned char* in = s.host + at;
    const int32_t nul = text_length(in, size);
    if (nul < 0) return SCHEMA_ERR_STRING;
    const int32_t length = nul + 1;
    const int32_t room = s.wire_size - s.cursor;
    if (room < 4 || length > room - 4) return SCHEMA_ERR_NET_SPACE;
    store_be32(s.wire + s.cursor, static_cast<uint32_t>(length));
    copy_bytes(s.wire + s.cursor + 4, in, length);
    s.cursor += 4 + length;
    return 0;
  }

  // The instance begun at `start` is done: its encoded size goes into the
  // field at `place`, which must lie in bytes already written; a size too
  // large for a 2-byte field fails rather than being cut.
  static SCHEMA_STEP int32_t size(state& s, int32_t start, int32_t place, int32_t width) {
    const int32_t size = s.cursor - start;
    if (place < 0 || width > s.cursor - place || (width == 2 && size > 0xFFFF)) {
      return SCHEMA_ERR_NET_SPACE;
    }
    if (width == 2) {
      store_be16(s.wire + place, static_cast<uint32_t>(size));
    } else {
      store_be32(s.wire + place, static_cast<uint32_t>(size));
    }
    return 0;
  }
};

}  // namespace schema_codec

#endif  // LINKPROBE_SCHEMA_SCHEMA_ENCODE_H
