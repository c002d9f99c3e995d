// The network encoder: one iterative walk over a fixed stack of frames, with
// the work for each entry type in a small function of its own. Every check
// comes before the bytes it guards are written, and the host struct is only
// read.
#include <string.h>

#include "schema/schema.h"
#include "schema/schema_walk.h"

using schema_walk::frame;

namespace {

struct encoder {
  unsigned char* wire;
  int32_t wire_size;
  int32_t cursor;
  const unsigned char* host;
  int32_t host_size;
  int32_t depth;
  frame stack[SCHEMA_MAX_DEPTH];
};

// n elements of unit bytes from host order to big-endian; bounds are checked
// by the caller.
SCHEMA_STEP void put_elements(unsigned char* out, const unsigned char* in, int32_t unit,
                              int32_t n) {
  if (unit == 1) {
    memcpy(out, in, static_cast<size_t>(n));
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

SCHEMA_STEP int32_t encode_strings(encoder& s, const schema_entry& e, int32_t pos, int32_t n) {
  for (int32_t i = 0; i < n; ++i, pos += e.string_size) {
    if (e.string_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const unsigned char* text = s.host + pos;
    const void* nul = memchr(text, 0, static_cast<size_t>(e.string_size));
    if (nul == nullptr) return SCHEMA_ERR_STRING;
    const int32_t length = static_cast<int32_t>(static_cast<const unsigned char*>(nul) - text) + 1;
    const int32_t room = s.wire_size - s.cursor;
    if (room < e.prefix_width || length > room - e.prefix_width) return SCHEMA_ERR_NET_SPACE;
    schema_walk::store_be32(s.wire + s.cursor, static_cast<uint32_t>(length));
    memcpy(s.wire + s.cursor + e.prefix_width, text, static_cast<size_t>(length));
    s.cursor += e.prefix_width + length;
  }
  return 0;
}

// Pushes a frame for n instances of the entry's target, starting at entry
// `first` (the chosen alternative of a union).
SCHEMA_STEP int32_t push(encoder& s, const frame& parent, const schema_entry& e, int32_t n,
                         int32_t first) {
  if (s.depth == SCHEMA_MAX_DEPTH) return SCHEMA_ERR_DEPTH;
  const schema_struct* target = e.target;
  if (target->base_version > parent.cut_off) return SCHEMA_ERR_VERSION;
  const int32_t pos = parent.host_pos + e.host_offset;
  if (target->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
  schema_walk::open_frame(s.stack[s.depth++], target, n, first, pos, parent.cut_off, s.cursor, &e,
                          parent.start);
  return 0;
}

SCHEMA_STEP int32_t encode_union(encoder& s, frame& f, const schema_entry& e, int32_t n) {
  int32_t value = 0;
  int32_t r = schema_walk::read_host_int(s.host, s.host_size, f.host_pos + e.selector_offset,
                                         e.selector_width, &value);
  if (r != 0) return r;
  const int32_t chosen = schema_select_member(e.target, value);
  if (chosen == SCHEMA_NO_MEMBER || e.target->entries[chosen].version > f.cut_off) {
    schema_walk::advance(f, 1);
    return 0;
  }
  return push(s, f, e, n, chosen);
}

// One entry of the current frame: writes it, or pushes a frame for it.
SCHEMA_STEP int32_t encode_entry(encoder& s, frame& f, const schema_entry& e) {
  if (e.version > f.cut_off) {
    schema_walk::advance(f, 1);
    return 0;
  }
  const int32_t pos = f.host_pos + e.host_offset;
  if (e.unit_size > 0 && e.count_width == 0) {
    // A fixed-length field, with the run of same-width fields it begins, as
    // one block. When the run does not fit, the field-by-field path below
    // finds the failing field, with everything before it done.
    const int32_t r = encode_primitive(s, pos, e.unit_size, e.run_elements);
    if (r == 0) {
      schema_walk::advance(f, e.run_entries);
      return 0;
    }
    if (e.run_entries == 1) return r;
  }
  int32_t n = 0;
  int32_t r = schema_walk::element_count(e, s.host, s.host_size, f.host_pos, &n);
  if (r != 0) return r;
  if (n <= 0) {
    schema_walk::advance(f, 1);
    return 0;
  }
  switch (e.type) {
    case SCHEMA_TYPE_STRUCT:
      // An array of flat structs as one block; if it does not fit, the frame
      // path below finds the failing instance and field. A walk at its depth
      // limit takes the frame path too, which reports the limit.
      if (s.depth < SCHEMA_MAX_DEPTH && schema_walk::is_flat(e, f.cut_off)) {
        const schema_entry& run = e.target->entries[0];
        if (encode_primitive(s, pos, run.unit_size, n * run.run_elements) == 0) {
          schema_walk::advance(f, 1);
          return 0;
        }
      }
      return push(s, f, e, n, 0);
    case SCHEMA_TYPE_UNION:
      return encode_union(s, f, e, n);
    case SCHEMA_TYPE_STRING:
      r = encode_strings(s, e, pos, n);
      break;
    default:
      r = encode_primitive(s, pos, e.unit_size, n);
      break;
  }
  if (r == 0) schema_walk::advance(f, 1);
  return r;
}

// The current instance of the top frame is done: write its size, then go on
// with its next instance or pop it.
SCHEMA_STEP int32_t finish_instance(encoder& s) {
  frame& f = s.stack[s.depth - 1];
  if (f.size_width > 0) {
    const int32_t size = s.cursor - f.start;
    if (f.size_width > s.cursor - f.size_place || (f.size_width == 2 && size > 0xFFFF)) {
      return SCHEMA_ERR_NET_SPACE;
    }
    if (f.size_width == 2) {
      schema_walk::store_be16(s.wire + f.size_place, static_cast<uint32_t>(size));
    } else {
      schema_walk::store_be32(s.wire + f.size_place, static_cast<uint32_t>(size));
    }
  }
  if (--f.remaining > 0) {
    f.host_pos += f.description->host_size;
    if (f.description->host_size > s.host_size - f.host_pos) return SCHEMA_ERR_HOST_SPACE;
    f.start = s.cursor;
    if (f.own_size) f.size_place = s.cursor + f.description->size_field_offset;
    f.entry = f.first;
    return 0;
  }
  --s.depth;
  if (s.depth > 0) schema_walk::advance(s.stack[s.depth - 1], 1);
  return 0;
}

SCHEMA_STEP int32_t walk(encoder& s) {
  while (s.depth > 0) {
    frame& f = s.stack[s.depth - 1];
    const int32_t r = f.entry >= f.description->entry_count
                          ? finish_instance(s)
                          : encode_entry(s, f, f.description->entries[f.entry]);
    if (r != 0) return r;
  }
  return 0;
}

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
  encoder s;
  s.wire = static_cast<unsigned char*>(wire->data);
  s.wire_size = wire->size;
  s.cursor = 0;
  s.host = static_cast<const unsigned char*>(host->data);
  s.host_size = host->size;
  s.depth = 1;
  schema_walk::open_frame(s.stack[0], description, 1, 0, 0, cut_off, 0, nullptr, 0);
  const int32_t r = walk(s);
  wire->size = s.cursor;
  return r;
}
