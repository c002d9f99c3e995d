// The network decoder: the encoder's walk in reverse. It is the gate between a
// received datagram and the host struct, so every read is bounded by the bytes
// received and every write by the host buffer and the field's capacity, both
// checked before the bytes they guard are touched. Only decoded fields are
// written.
#include <string.h>

#include "schema/schema.h"
#include "schema/schema_walk.h"
#include "schema/schema_walk_steps.h"

using schema_walk::frame;

namespace {

struct decoder {
  const unsigned char* wire;
  int32_t wire_size;
  int32_t cursor;
  unsigned char* host;
  int32_t host_size;
  int32_t depth;  // frames on the stack
  int32_t used;   // depth they stand for, which the limit applies to
  // Apart from the scalars above, so that those can live in registers.
  frame* stack;
};

// n big-endian elements of unit bytes into host order; bounds are checked by
// the caller.
SCHEMA_STEP void get_elements(unsigned char* out, const unsigned char* in, int32_t unit,
                              int32_t n) {
  if (n == 1 && unit == 4) {
    // A single integer, the most common field: no loop to set up.
    const uint32_t v = schema_walk::load_be32(in);
    memcpy(out, &v, sizeof v);
  } else if (unit == 1) {
    memcpy(out, in, static_cast<size_t>(n));
  } else if (unit == 2 && n <= 4) {
    // The few 16-bit fields of a head or a body start: one at a time, without
    // the set-up of a loop meant for long runs.
    for (int32_t i = 0; i < 4; ++i, in += 2, out += 2) {
      if (i == n) break;
      const uint16_t v = static_cast<uint16_t>(schema_walk::load_be16(in));
      memcpy(out, &v, sizeof v);
    }
  } else if (unit == 2) {
    for (int32_t i = 0; i < n; ++i, in += 2, out += 2) {
      const uint16_t v = static_cast<uint16_t>(schema_walk::load_be16(in));
      memcpy(out, &v, sizeof v);
    }
  } else {
    for (int32_t i = 0; i < n; ++i, in += 4, out += 4) {
      const uint32_t v = schema_walk::load_be32(in);
      memcpy(out, &v, sizeof v);
    }
  }
}

SCHEMA_STEP int32_t decode_primitive(decoder& s, int32_t pos, int32_t unit, int32_t n) {
  const int32_t bytes = n * unit;
  if (bytes > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
  if (bytes > s.wire_size - s.cursor) return SCHEMA_ERR_NET_SPACE;
  get_elements(s.host + pos, s.wire + s.cursor, unit, n);
  s.cursor += bytes;
  return 0;
}

// The walk state is copied into locals for the loop: a string's bytes are
// stored through a char pointer, after which anything read through memory
// (the walk record, the entry) would have to be read again.
SCHEMA_STEP int32_t decode_strings(decoder& s, const schema_entry& e, int32_t pos, int32_t n) {
  const int32_t size = e.string_size;
  const int32_t prefix = e.prefix_width;
  const unsigned char* const wire = s.wire;
  unsigned char* const host = s.host;
  const int32_t wire_size = s.wire_size;
  const int32_t host_size = s.host_size;
  int32_t cursor = s.cursor;
  int32_t r = 0;
  for (int32_t i = 0; i < n; ++i, pos += size) {
    if (size > host_size - pos) {
      r = SCHEMA_ERR_HOST_SPACE;
      break;
    }
    const int32_t room = wire_size - cursor;
    // At least one byte must follow the prefix.
    if (room <= prefix) {
      r = SCHEMA_ERR_NET_SPACE;
      break;
    }
    const int32_t length = static_cast<int32_t>(schema_walk::load_be32(wire + cursor));
    // 1 <= length <= room - prefix, as one unsigned comparison.
    if (static_cast<uint32_t>(length) - 1u >= static_cast<uint32_t>(room - prefix)) {
      r = SCHEMA_ERR_NET_SPACE;
      break;
    }
    const unsigned char* text = wire + cursor + prefix;
    if (length > size || text[length - 1] != 0) {
      r = SCHEMA_ERR_STRING;
      break;
    }
    schema_walk::copy_bytes(host + pos, text, length);
    cursor += prefix + length;
  }
  s.cursor = cursor;
  return r;
}

// A declared size at `place` (width 2 or 4) ends the instance that began at
// `start`: the cursor goes there, skipping bytes unknown here or going back
// when fewer were declared than read. An end beyond the input fails.
SCHEMA_STEP int32_t take_declared_size(decoder& s, int32_t start, int32_t place, int32_t width) {
  if (place < 0 || width > s.wire_size - place) return SCHEMA_ERR_NET_SPACE;
  const unsigned char* at = s.wire + place;
  const int32_t declared = width == 2 ? static_cast<int32_t>(schema_walk::load_be16(at))
                                      : static_cast<int32_t>(schema_walk::load_be32(at));
  if (declared < 0 || declared > s.wire_size - start) return SCHEMA_ERR_NET_SPACE;
  s.cursor = start + declared;
  return 0;
}

// The fixed stretch of a leaf instance at host offset `pos`, known to fit on
// both sides (the host instance checked by the caller, the wire here): its
// integers one after another, their widths from the stretch's mask.
SCHEMA_STEP bool decode_stretch(decoder& s, const schema_entry& e, int32_t pos) {
  const int32_t size = e.fixed_size;
  if (size > s.wire_size - s.cursor) return false;
  const unsigned char* in = s.wire + s.cursor;
  unsigned char* out = s.host + pos + e.fixed_host_offset;
  const int32_t n = e.fixed_elements;
  uint32_t wide = e.fixed_wide;
  for (int32_t i = 0; i < n; ++i, wide >>= 1) {
    if ((wide & 1u) != 0) {
      const uint32_t v = schema_walk::load_be32(in);
      memcpy(out, &v, sizeof v);
      in += 4;
      out += 4;
    } else {
      const uint16_t v = static_cast<uint16_t>(schema_walk::load_be16(in));
      memcpy(out, &v, sizeof v);
      in += 2;
      out += 2;
    }
  }
  s.cursor += size;
  return true;
}

// The byte work of this direction, for the shared walk.
struct decode_steps {
  using state = decoder;
  static SCHEMA_STEP int32_t primitive(decoder& s, int32_t pos, int32_t unit, int32_t n) {
    return decode_primitive(s, pos, unit, n);
  }
  static SCHEMA_STEP int32_t strings(decoder& s, const schema_entry& e, int32_t pos, int32_t n) {
    return decode_strings(s, e, pos, n);
  }
  static SCHEMA_STEP int32_t size(decoder& s, int32_t start, int32_t place, int32_t width) {
    return take_declared_size(s, start, place, width);
  }
  static SCHEMA_STEP bool stretch(decoder& s, const schema_entry& e, int32_t pos) {
    return decode_stretch(s, e, pos);
  }
};

}  // namespace

int32_t schema_decode_ex(const schema_struct* description, schema_buffer* host,
                         const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (description == nullptr || description->kind != SCHEMA_KIND_STRUCT || wire == nullptr ||
      host == nullptr || wire->data == nullptr || host->data == nullptr || wire->size <= 0 ||
      host->size <= 0) {
    return SCHEMA_ERR_ARGUMENT;
  }
  if (cut_off == 0) cut_off = INT32_MAX;
  if (description->base_version > cut_off) return SCHEMA_ERR_VERSION;
  frame stack[SCHEMA_MAX_DEPTH];
  decoder s;
  s.stack = stack;
  s.wire = static_cast<const unsigned char*>(wire->data);
  s.wire_size = wire->size;
  s.cursor = 0;
  s.host = static_cast<unsigned char*>(host->data);
  s.host_size = host->size;
  s.depth = 1;
  s.used = 1;
  schema_walk::open_frame(s.stack[0], description, 1, 0, 0, cut_off, 0, nullptr, 0);
  const int32_t r = schema_walk::walk<decode_steps>(s);
  if (bytes_read != nullptr) *bytes_read = s.cursor;
  return r;
}

int32_t schema_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off) {
  return schema_decode_ex(description, host, wire, cut_off, nullptr);
}
