// The network encoder: one iterative walk over a fixed stack of frames, with
// the work for each entry type in a small function of its own. Every check
// comes before the bytes it guards are written, and the host struct is only
// read.
#include <string.h>

#include "schema/schema.h"
#include "schema/schema_walk.h"
#include "schema/schema_walk_steps.h"

using schema_walk::frame;

namespace {

struct encoder {
  unsigned char* wire;
  int32_t wire_size;
  int32_t cursor;
  const unsigned char* host;
  int32_t host_size;
  int32_t depth;  // frames on the stack
  int32_t used;   // depth they stand for, which the limit applies to
  // Apart from the scalars above, so that those can live in registers.
  frame* stack;
};

// n elements of unit bytes from host order to big-endian; bounds are checked
// by the caller.
SCHEMA_STEP void put_elements(unsigned char* out, const unsigned char* in, int32_t unit,
                              int32_t n) {
  if (n == 1 && unit == 4) {
    // A single integer, the most common field: no loop to set up.
    uint32_t v;
    memcpy(&v, in, sizeof v);
    schema_walk::store_be32(out, v);
  } else if (unit == 1) {
    memcpy(out, in, static_cast<size_t>(n));
  } else if (unit == 2 && n <= 4) {
    // The few 16-bit fields of a head or a body start: one at a time, without
    // the set-up of a loop meant for long runs.
    for (int32_t i = 0; i < 4; ++i, in += 2, out += 2) {
      if (i == n) break;
      uint16_t v;
      memcpy(&v, in, sizeof v);
      schema_walk::store_be16(out, v);
    }
  } else if (unit == 2) {
    for (int32_t i = 0; i < n; ++i, in += 2, out += 2) {
      uint16_t v;
      memcpy(&v, in, sizeof v);
      schema_walk::store_be16(out, v);
    }
  } else {
    for (int32_t i = 0; i < n; ++i, in += 4, out += 4) {
      uint32_t v;
      memcpy(&v, in, sizeof v);
      schema_walk::store_be32(out, v);
    }
  }
}

SCHEMA_STEP int32_t encode_primitive(encoder& s, int32_t pos, int32_t unit, int32_t n) {
  const int32_t bytes = n * unit;
  if (bytes > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
  if (bytes > s.wire_size - s.cursor) return SCHEMA_ERR_NET_SPACE;
  put_elements(s.wire + s.cursor, s.host + pos, unit, n);
  s.cursor += bytes;
  return 0;
}

// The walk state is copied into locals for the loop: a string's bytes are
// stored through a char pointer, after which anything read through memory
// (the walk record, the entry) would have to be read again.
SCHEMA_STEP int32_t encode_strings(encoder& s, const schema_entry& e, int32_t pos, int32_t n) {
  const int32_t size = e.string_size;
  const int32_t prefix = e.prefix_width;
  unsigned char* const wire = s.wire;
  const unsigned char* const host = s.host;
  const int32_t wire_size = s.wire_size;
  const int32_t host_size = s.host_size;
  int32_t cursor = s.cursor;
  int32_t r = 0;
  for (int32_t i = 0; i < n; ++i, pos += size) {
    if (size > host_size - pos) {
      r = SCHEMA_ERR_HOST_SPACE;
      break;
    }
    const unsigned char* text = host + pos;
    const void* nul = memchr(text, 0, static_cast<size_t>(size));
    if (nul == nullptr) {
      r = SCHEMA_ERR_STRING;
      break;
    }
    const int32_t length = static_cast<int32_t>(static_cast<const unsigned char*>(nul) - text) + 1;
    const int32_t room = wire_size - cursor;
    if (room < prefix || length > room - prefix) {
      r = SCHEMA_ERR_NET_SPACE;
      break;
    }
    schema_walk::store_be32(wire + cursor, static_cast<uint32_t>(length));
    schema_walk::copy_bytes(wire + cursor + prefix, text, length);
    cursor += prefix + length;
  }
  s.cursor = cursor;
  return r;
}

// The instance that began at `start` is done: its encoded size goes into the
// field at `place` (width 2 or 4), which lies in bytes already written.
SCHEMA_STEP int32_t write_size(encoder& s, int32_t start, int32_t place, int32_t width) {
  const int32_t size = s.cursor - start;
  if (place < 0 || width > s.cursor - place || (width == 2 && size > 0xFFFF)) {
    return SCHEMA_ERR_NET_SPACE;
  }
  if (width == 2) {
    schema_walk::store_be16(s.wire + place, static_cast<uint32_t>(size));
  } else {
    schema_walk::store_be32(s.wire + place, static_cast<uint32_t>(size));
  }
  return 0;
}

// The fixed stretch of a leaf instance at host offset `pos`, known to fit on
// both sides (the host instance checked by the caller, the wire here): its
// integers one after another, their widths from the stretch's mask.
SCHEMA_STEP bool encode_stretch(encoder& s, const schema_entry& e, int32_t pos) {
  const int32_t size = e.fixed_size;
  if (size > s.wire_size - s.cursor) return false;
  unsigned char* out = s.wire + s.cursor;
  const unsigned char* in = s.host + pos + e.fixed_host_offset;
  const int32_t n = e.fixed_elements;
  uint32_t wide = e.fixed_wide;
  for (int32_t i = 0; i < n; ++i, wide >>= 1) {
    if ((wide & 1u) != 0) {
      uint32_t v;
      memcpy(&v, in, sizeof v);
      schema_walk::store_be32(out, v);
      in += 4;
      out += 4;
    } else {
      uint16_t v;
      memcpy(&v, in, sizeof v);
      schema_walk::store_be16(out, v);
      in += 2;
      out += 2;
    }
  }
  s.cursor += size;
  return true;
}

// The byte work of this direction, for the shared walk.
struct encode_steps {
  using state = encoder;
  static SCHEMA_STEP int32_t primitive(encoder& s, int32_t pos, int32_t unit, int32_t n) {
    return encode_primitive(s, pos, unit, n);
  }
  static SCHEMA_STEP int32_t strings(encoder& s, const schema_entry& e, int32_t pos, int32_t n) {
    return encode_strings(s, e, pos, n);
  }
  static SCHEMA_STEP int32_t size(encoder& s, int32_t start, int32_t place, int32_t width) {
    return write_size(s, start, place, width);
  }
  static SCHEMA_STEP bool stretch(encoder& s, const schema_entry& e, int32_t pos) {
    return encode_stretch(s, e, pos);
  }
};

}  // namespace

int32_t schema_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off) {
  if (description == nullptr || description->kind != SCHEMA_KIND_STRUCT || wire == nullptr ||
      host == nullptr || wire->data == nullptr || host->data == nullptr || wire->size <= 0 ||
      host->size <= 0) {
    return SCHEMA_ERR_ARGUMENT;
  }
  if (cut_off == 0) cut_off = INT32_MAX;
  if (description->base_version > cut_off) {
    wire->size = 0;
    return SCHEMA_ERR_VERSION;
  }
  frame stack[SCHEMA_MAX_DEPTH];
  encoder s;
  s.stack = stack;
  s.wire = static_cast<unsigned char*>(wire->data);
  s.wire_size = wire->size;
  s.cursor = 0;
  s.host = static_cast<const unsigned char*>(host->data);
  s.host_size = host->size;
  s.depth = 1;
  s.used = 1;
  schema_walk::open_frame(s.stack[0], description, 1, 0, 0, cut_off, 0, nullptr, 0);
  const int32_t r = schema_walk::walk<encode_steps>(s);
  wire->size = s.cursor;
  return r;
}
