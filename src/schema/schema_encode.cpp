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

// Pushes a frame for n instances of the entry's target, starting at entry
// `first` (the chosen alternative of a union).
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

// A field that needs no frame: an integer or char run, or strings. `taken`
// is how many entries it covered (a whole run of same-width fields when that
// fits in one block; when it does not, only this field, so that a failure
// stops exactly at the failing field with every field before it written).
SCHEMA_STEP int32_t encode_field(encoder& s, const schema_entry& e, int32_t instance_pos,
                                 int32_t* taken) {
  *taken = 1;
  const int32_t pos = instance_pos + e.host_offset;
  if (e.unit_size > 0 && e.count_width == 0) {
    const int32_t r = encode_primitive(s, pos, e.unit_size, e.run_elements);
    if (r == 0) *taken = e.run_entries;
    if (r == 0 || e.run_entries == 1) return r;
    return encode_primitive(s, pos, e.unit_size, e.capacity);
  }
  if (e.type == SCHEMA_TYPE_STRING && e.capacity == 1 && e.count_width == 0) {
    // A single string (an address, a name): the string loop for one.
    return encode_strings(s, e, pos, 1);
  }
  int32_t n = 0;
  const int32_t r = schema_walk::element_count(e, s.host, s.host_size, instance_pos, &n);
  if (r != 0 || n <= 0) return r;
  return e.type == SCHEMA_TYPE_STRING ? encode_strings(s, e, pos, n)
                                      : encode_primitive(s, pos, e.unit_size, n);
}

// n instances of a flat target (one run of integers each): one block when it
// fits; otherwise instance by instance and field by field, which stops at the
// failing field exactly as a frame for them would.
SCHEMA_STEP int32_t encode_flat(encoder& s, const schema_entry& e, int32_t pos, int32_t n,
                                int32_t cut_off) {
  const schema_struct* t = e.target;
  if (t->base_version > cut_off) return SCHEMA_ERR_VERSION;
  if (t->size_field_width == 0 && e.leaf_version <= cut_off &&
      encode_primitive(s, pos, e.flat_unit, n * e.flat_elements) == 0) {
    return 0;
  }
  for (int32_t i = 0; i < n; ++i, pos += t->host_size) {
    if (t->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const int32_t start = s.cursor;
    for (int32_t k = 0; k < t->entry_count;) {
      const schema_entry& field = t->entries[k];
      int32_t taken = 1;
      if (field.version <= cut_off) {
        const int32_t r = encode_field(s, field, pos, &taken);
        if (r != 0) return r;
      }
      k += taken;
    }
    if (t->size_field_width > 0) {
      const int32_t r = write_size(s, start, start + t->size_field_offset, t->size_field_width);
      if (r != 0) return r;
    }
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

// n instances of a leaf target (integers, chars, strings and flat structs),
// walked entry by entry without frames; the caller has made sure the depth
// the frames would take is available. A target that is all stretch takes it
// whole; `partial` (a union's alternative, where bodies begin with a few
// integers) also takes the stretch a target begins with. Elsewhere the
// check is left out of the instance loop, which arrays of leaf structs run
// through many times.
SCHEMA_STEP int32_t encode_leaf(encoder& s, const schema_entry& e, int32_t pos, int32_t n,
                                int32_t cut_off, bool partial) {
  const schema_struct* t = e.target;
  if (e.flat_unit > 0) return encode_flat(s, e, pos, n, cut_off);
  if (n == 1 && e.fixed_entries == t->entry_count && e.fixed_version <= cut_off &&
      t->base_version <= cut_off) {
    // One instance that is all stretch (a packet head): the same checks in
    // the same order, then the stretch; one that does not fit on the wire
    // goes field by field below.
    if (t->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const int32_t start = s.cursor;
    if (encode_stretch(s, e, pos)) {
      if (t->size_field_width == 0) return 0;
      return write_size(s, start, start + t->size_field_offset, t->size_field_width);
    }
  }
  if (t->base_version > cut_off) return SCHEMA_ERR_VERSION;
  // The target's figures in locals: host stores may alias the table.
  const schema_entry* const fields = t->entries;
  const int32_t field_count = t->entry_count;
  const int32_t step = t->host_size;
  const int32_t size_width = t->size_field_width;
  const int32_t size_offset = t->size_field_offset;
  const bool stretch = partial && e.fixed_entries > 0 && e.fixed_version <= cut_off;
  for (int32_t i = 0; i < n; ++i, pos += step) {
    if (step > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const int32_t start = s.cursor;
    int32_t k = 0;
    if (stretch && encode_stretch(s, e, pos)) k = e.fixed_entries;
    while (k < field_count) {
      const schema_entry& field = fields[k];
      int32_t taken = 1;
      int32_t r = 0;
      if (field.version > cut_off) {
        r = 0;
      } else if (field.type == SCHEMA_TYPE_STRUCT) {
        int32_t count = 0;
        r = schema_walk::element_count(field, s.host, s.host_size, pos, &count);
        if (r == 0 && count > 0) r = encode_flat(s, field, pos + field.host_offset, count, cut_off);
      } else {
        r = encode_field(s, field, pos, &taken);
      }
      if (r != 0) return r;
      k += taken;
    }
    if (size_width > 0) {
      const int32_t r = write_size(s, start, start + size_offset, size_width);
      if (r != 0) return r;
    }
  }
  return 0;
}

SCHEMA_STEP int32_t push(encoder& s, const frame& parent, const schema_entry& e, int32_t n,
                         int32_t first) {
  if (s.used == SCHEMA_MAX_DEPTH) return SCHEMA_ERR_DEPTH;
  const schema_struct* target = e.target;
  if (target->base_version > parent.cut_off) return SCHEMA_ERR_VERSION;
  const int32_t pos = parent.host_pos + e.host_offset;
  if (target->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
  schema_walk::open_frame(s.stack[s.depth++], target, n, first, pos, parent.cut_off, s.cursor, &e,
                          parent.start);
  ++s.used;
  return 0;
}

// A union writes its chosen alternative; with none (or one above the
// cut-off) it writes nothing and no error arises.
SCHEMA_STEP int32_t encode_union(encoder& s, frame& f, const schema_entry& e, int32_t n) {
  int32_t value = 0;
  int32_t r = schema_walk::read_host_int(s.host, s.host_size, f.host_pos + e.selector_offset,
                                         e.selector_width, &value);
  if (r != 0) return r;
  const schema_struct* u = e.target;
  const int32_t chosen = schema_walk::select_member(u, value);
  if (chosen == SCHEMA_NO_MEMBER || u->entries[chosen].version > f.cut_off) {
    schema_walk::advance(f, 1);
    return 0;
  }
  const schema_entry& alt = u->entries[chosen];
  if (n == 1 && alt.leaf_frames > 0 && alt.type == SCHEMA_TYPE_STRUCT && alt.capacity == 1 &&
      alt.count_width == 0 && u->size_field_width == 0 &&
      s.used + 1 + alt.leaf_frames <= SCHEMA_MAX_DEPTH) {
    // The union's frame and its alternative's, done in place: the same checks
    // in the same order, then the union's size link.
    const int32_t pos = f.host_pos + e.host_offset;
    if (u->base_version > f.cut_off) return SCHEMA_ERR_VERSION;
    if (u->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const int32_t start = s.cursor;
    r = encode_leaf(s, alt, pos + alt.host_offset, 1, f.cut_off, true);
    if (r == 0 && e.size_link_width > 0) {
      r = write_size(s, start, f.start + e.size_link_offset, e.size_link_width);
    }
    if (r == 0) schema_walk::advance(f, 1);
    return r;
  }
  if (n == 1 && alt.leaf_frames == 0 && alt.type == SCHEMA_TYPE_STRUCT && alt.capacity == 1 &&
      alt.count_width == 0 && alt.size_link_width == 0 && u->size_field_width == 0 &&
      (alt.target->size_field_width == 0 || e.size_link_width == 0)) {
    // The union's frame and its alternative's as one frame standing for two
    // levels: both pushes' checks in the same order, and the one field that
    // measures them (the alternative's own size or the union's size link).
    if (s.used == SCHEMA_MAX_DEPTH) return SCHEMA_ERR_DEPTH;
    const int32_t pos = f.host_pos + e.host_offset;
    if (u->base_version > f.cut_off) return SCHEMA_ERR_VERSION;
    if (u->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    if (s.used + 1 == SCHEMA_MAX_DEPTH) return SCHEMA_ERR_DEPTH;
    const schema_struct* target = alt.target;
    if (target->base_version > f.cut_off) return SCHEMA_ERR_VERSION;
    const int32_t alt_pos = pos + alt.host_offset;
    if (target->host_size > s.host_size - alt_pos) return SCHEMA_ERR_HOST_SPACE;
    frame& g = s.stack[s.depth++];
    schema_walk::open_frame(g, target, 1, 0, alt_pos, f.cut_off, s.cursor, &e, f.start);
    g.levels = 2;
    s.used += 2;
    return 0;
  }
  return push(s, f, e, n, chosen);
}

SCHEMA_STEP int32_t encode_entry(encoder& s, frame& f, const schema_entry& e) {
  if (e.version > f.cut_off) {
    schema_walk::advance(f, 1);
    return 0;
  }
  int32_t r = 0;
  if (e.type != SCHEMA_TYPE_STRUCT && e.type != SCHEMA_TYPE_UNION) {
    int32_t taken = 1;
    r = encode_field(s, e, f.host_pos, &taken);
    if (r == 0) schema_walk::advance(f, taken);
    return r;
  }
  int32_t n = 0;
  r = schema_walk::element_count(e, s.host, s.host_size, f.host_pos, &n);
  if (r != 0) return r;
  if (n <= 0) {
    schema_walk::advance(f, 1);
    return 0;
  }
  if (e.type == SCHEMA_TYPE_UNION) return encode_union(s, f, e, n);
  if (e.leaf_frames > 0 && e.size_link_width == 0 && s.used + e.leaf_frames <= SCHEMA_MAX_DEPTH) {
    r = encode_leaf(s, e, f.host_pos + e.host_offset, n, f.cut_off, false);
    if (r == 0) schema_walk::advance(f, 1);
    return r;
  }
  return push(s, f, e, n, 0);
}

// The current instance of the top frame is done: its size goes where it is
// measured; then the next instance or a pop.
SCHEMA_STEP int32_t finish_instance(encoder& s) {
  frame& f = s.stack[s.depth - 1];
  if (f.size_width > 0) {
    const int32_t r = write_size(s, f.start, f.size_place, f.size_width);
    if (r != 0) return r;
  }
  if (--f.remaining > 0) {
    f.host_pos += f.description->host_size;
    if (f.description->host_size > s.host_size - f.host_pos) return SCHEMA_ERR_HOST_SPACE;
    f.start = s.cursor;
    if (f.own_size) f.size_place = s.cursor + f.description->size_field_offset;
    f.entry = f.first;
    return 0;
  }
  s.used -= f.levels;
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
  const int32_t r = walk(s);
  wire->size = s.cursor;
  return r;
}
