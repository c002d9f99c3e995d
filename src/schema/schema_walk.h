// What the encoder and the decoder share: the frame of the walk, big-endian
// conversion, and reading count and selector fields from a host instance.
//
// All positions are byte offsets from the start of their buffer, held as
// int32_t and compared against what remains (`need > size - pos`), never as a
// pointer plus a received length, so no bound can wrap in a 32-bit address
// space.
#ifndef LINKPROBE_SCHEMA_SCHEMA_WALK_H
#define LINKPROBE_SCHEMA_SCHEMA_WALK_H

#include <stdint.h>
#include <string.h>

#include "schema/schema.h"

// The walk's small steps are forced inline into its loop: called, they would
// keep the walk state in memory, where every host byte store (through a char
// pointer, which may alias anything) makes it reload.
#define SCHEMA_STEP inline __attribute__((always_inline))

namespace schema_walk {

// One struct or union being walked.
struct frame {
  const schema_struct* description;
  int32_t remaining;   // instances left, the current one included
  int32_t entry;       // index of the current entry; entry_count = instance done
  int32_t first;       // entry each instance starts at (a union's chosen alternative)
  int32_t host_pos;    // host offset of the current instance
  int32_t cut_off;     // highest version walked
  int32_t start;       // wire offset where the current instance began
  int32_t size_place;  // wire offset of the field measuring the instance
  int32_t size_width;  // 0 = no such field
  int32_t levels;      // depth it stands for: 2 for a union entered with its alternative
  bool own_size;       // the size field is the struct's own: it moves with each instance
  bool is_union;       // a union completes its instance after one alternative
};

// Big-endian wire values to and from host order. The wire bytes are loaded
// whole and swapped on a little-endian host, which compilers turn into
// single instructions and vectorise in element loops.
SCHEMA_STEP uint16_t to_host16(uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap16(v);
#endif
}

SCHEMA_STEP uint32_t to_host32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap32(v);
#endif
}

SCHEMA_STEP uint32_t load_be16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return to_host16(v);
}

SCHEMA_STEP uint32_t load_be32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return to_host32(v);
}

SCHEMA_STEP void store_be16(unsigned char* p, uint32_t v) {
  const uint16_t w = to_host16(static_cast<uint16_t>(v));
  memcpy(p, &w, sizeof w);
}

SCHEMA_STEP void store_be32(unsigned char* p, uint32_t v) {
  const uint32_t w = to_host32(v);
  memcpy(p, &w, sizeof w);
}

// Copies n bytes, n >= 1, between buffers that do not overlap. Texts of up to
// 32 bytes (addresses, names) are copied inline by two overlapping loads and
// stores of one width, which spares the call and the registers it clobbers;
// longer ones go to memcpy. Exactly the n bytes are read and written.
SCHEMA_STEP void copy_bytes(unsigned char* out, const unsigned char* in, int32_t n) {
  if (n > 32) {
    memcpy(out, in, static_cast<size_t>(n));
  } else if (n >= 16) {
    uint64_t a, b, c, d;
    memcpy(&a, in, 8);
    memcpy(&b, in + 8, 8);
    memcpy(&c, in + n - 16, 8);
    memcpy(&d, in + n - 8, 8);
    memcpy(out, &a, 8);
    memcpy(out + 8, &b, 8);
    memcpy(out + n - 16, &c, 8);
    memcpy(out + n - 8, &d, 8);
  } else if (n >= 8) {
    uint64_t a, b;
    memcpy(&a, in, 8);
    memcpy(&b, in + n - 8, 8);
    memcpy(out, &a, 8);
    memcpy(out + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, in, 4);
    memcpy(&b, in + n - 4, 4);
    memcpy(out, &a, 4);
    memcpy(out + n - 4, &b, 4);
  } else {
    const unsigned char first = in[0];
    const unsigned char middle = in[n / 2];
    const unsigned char last = in[n - 1];
    out[0] = first;
    out[n / 2] = middle;
    out[n - 1] = last;
  }
}

// An integer field of the host instance: width 2 unsigned, width 4 signed.
// Fails with SCHEMA_ERR_HOST_SPACE when the field lies past the host end.
SCHEMA_STEP int32_t read_host_int(const unsigned char* host, int32_t host_size, int32_t pos,
                                  int32_t width, int32_t* value) {
  if (pos < 0 || width > host_size - pos) return SCHEMA_ERR_HOST_SPACE;
  if (width == 2) {
    uint16_t v;
    memcpy(&v, host + pos, sizeof v);
    *value = v;
  } else {
    int32_t v;
    memcpy(&v, host + pos, sizeof v);
    *value = v;
  }
  return 0;
}

// Elements in use of an entry: its count field's value, or its capacity.
SCHEMA_STEP int32_t element_count(const schema_entry& e, const unsigned char* host,
                                  int32_t host_size, int32_t instance_pos, int32_t* n) {
  if (e.count_width == 0) {
    *n = e.capacity;
    return 0;
  }
  int32_t r = read_host_int(host, host_size, instance_pos + e.count_offset, e.count_width, n);
  if (r != 0) return r;
  if (*n > e.capacity) return SCHEMA_ERR_COUNT;
  return 0;
}

// The alternative of union `u` chosen by `value`: the direct guess of
// schema_select_member (consecutive single-value cases) answered here, any
// other case by schema_select_member itself.
SCHEMA_STEP int32_t select_member(const schema_struct* u, int32_t value) {
  const schema_entry* alts = u->entries;
  const int32_t count = u->entry_count;
  if (u->kind == SCHEMA_KIND_UNION && count > 0) {
    const int64_t guess = static_cast<int64_t>(value) - alts[0].case_low;
    if (guess >= 0 && guess < count) {
      const schema_entry& e = alts[guess];
      if (e.case_low == value && e.case_low <= e.case_high) return static_cast<int32_t>(guess);
    }
  }
  return schema_select_member(u, value);
}

// Fills a frame for n instances of `target` whose first instance begins at
// host offset `host_pos` and wire offset `cursor`. The measuring field is the
// target's own size field, else the entry's size link (counted from the
// parent instance's start, `parent_start`), else none.
SCHEMA_STEP void open_frame(frame& f, const schema_struct* target, int32_t n, int32_t first,
                            int32_t host_pos, int32_t cut_off, int32_t cursor,
                            const schema_entry* link, int32_t parent_start) {
  f.description = target;
  f.remaining = n;
  f.entry = first;
  f.first = first;
  f.host_pos = host_pos;
  f.cut_off = cut_off;
  f.start = cursor;
  f.levels = 1;
  f.is_union = target->kind == SCHEMA_KIND_UNION;
  f.own_size = target->size_field_width > 0;
  if (f.own_size) {
    f.size_place = cursor + target->size_field_offset;
    f.size_width = target->size_field_width;
  } else if (link != nullptr && link->size_link_width > 0) {
    f.size_place = parent_start + link->size_link_offset;
    f.size_width = link->size_link_width;
  } else {
    f.size_place = 0;
    f.size_width = 0;
  }
}

// Moves a frame past its current entry, `taken` entries at once for a run;
// a union has completed its instance after its one alternative.
SCHEMA_STEP void advance(frame& f, int32_t taken) {
  if (f.is_union) {
    f.entry = f.description->entry_count;
  } else {
    f.entry += taken;
  }
}

}  // namespace schema_walk

#endif  // LINKPROBE_SCHEMA_SCHEMA_WALK_H
