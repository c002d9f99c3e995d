// The walk that the encoder and the decoder share: one iterative loop over a
// fixed stack of frames, with leaf structs and flat arrays taken without frames
// of their own. What differs between the two directions is the work on the
// bytes, which a direction D supplies:
//   typename D::state                  the walk record (wire, host, cursor, stack)
//   D::primitive(s, pos, unit, n)      a run of n integers or chars
//   D::strings(s, e, pos, n)           n strings of the entry
//   D::size(s, start, place, width)    a size field of the instance begun at start
//   D::stretch(s, e, pos)              the fixed stretch of a leaf, false if it
//                                      does not fit (the caller then goes field
//                                      by field)
// Every step is inlined into the direction's entry point, so the templates
// cost nothing at run time.
#ifndef LINKPROBE_SCHEMA_SCHEMA_WALK_STEPS_H
#define LINKPROBE_SCHEMA_SCHEMA_WALK_STEPS_H

#include <stdint.h>

#include "schema/schema.h"
#include "schema/schema_walk.h"

namespace schema_walk {

// A field that needs no frame: an integer or char run, or strings. `taken`
// is how many entries it covered (a whole run of same-width fields when that
// fits in one block; when it does not, only this field, so that a failure
// stops exactly at the failing field with every field before it done).
template <class D>
SCHEMA_STEP int32_t walk_field(typename D::state& s, const schema_entry& e, int32_t instance_pos,
                               int32_t* taken) {
  *taken = 1;
  const int32_t pos = instance_pos + e.host_offset;
  if (e.unit_size > 0 && e.count_width == 0) {
    const int32_t r = D::primitive(s, pos, e.unit_size, e.run_elements);
    if (r == 0) *taken = e.run_entries;
    if (r == 0 || e.run_entries == 1) return r;
    return D::primitive(s, pos, e.unit_size, e.capacity);
  }
  if (e.type == SCHEMA_TYPE_STRING && e.capacity == 1 && e.count_width == 0) {
    // A single string (an address, a name): the string loop for one.
    return D::strings(s, e, pos, 1);
  }
  // The count field comes before its array (a decoder has stored it already).
  int32_t n = 0;
  const int32_t r = schema_walk::element_count(e, s.host, s.host_size, instance_pos, &n);
  if (r != 0 || n <= 0) return r;
  return e.type == SCHEMA_TYPE_STRING ? D::strings(s, e, pos, n)
                                      : D::primitive(s, pos, e.unit_size, n);
}

// n instances of a flat target (one run of integers each): one block when it
// fits; otherwise instance by instance and field by field, which stops at the
// failing field exactly as a frame for them would.
template <class D>
SCHEMA_STEP int32_t flat(typename D::state& s, const schema_entry& e, int32_t pos, int32_t n,
                         int32_t cut_off) {
  const schema_struct* t = e.target;
  if (t->base_version > cut_off) return SCHEMA_ERR_VERSION;
  if (t->size_field_width == 0 && e.leaf_version <= cut_off &&
      D::primitive(s, pos, e.flat_unit, n * e.flat_elements) == 0) {
    return 0;
  }
  for (int32_t i = 0; i < n; ++i, pos += t->host_size) {
    if (t->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const int32_t start = s.cursor;
    for (int32_t k = 0; k < t->entry_count;) {
      const schema_entry& field = t->entries[k];
      int32_t taken = 1;
      if (field.version <= cut_off) {
        const int32_t r = walk_field<D>(s, field, pos, &taken);
        if (r != 0) return r;
      }
      k += taken;
    }
    if (t->size_field_width > 0) {
      const int32_t r = D::size(s, start, start + t->size_field_offset, t->size_field_width);
      if (r != 0) return r;
    }
  }
  return 0;
}

// n instances of a leaf target (integers, chars, strings and flat structs),
// walked entry by entry without frames; the caller has made sure the depth
// the frames would take is available. A target that is all stretch takes it
// whole; `partial` (a union's alternative, where bodies begin with a few
// integers) also takes the stretch a target begins with. Elsewhere the
// check is left out of the instance loop, which arrays of leaf structs run
// through many times.
template <class D>
SCHEMA_STEP int32_t leaf(typename D::state& s, const schema_entry& e, int32_t pos, int32_t n,
                         int32_t cut_off, bool partial) {
  const schema_struct* t = e.target;
  if (e.flat_unit > 0) return flat<D>(s, e, pos, n, cut_off);
  if (n == 1 && e.fixed_entries == t->entry_count && e.fixed_version <= cut_off &&
      t->base_version <= cut_off) {
    // One instance that is all stretch (a packet head): the same checks in
    // the same order, then the stretch; one that does not fit on the wire
    // goes field by field below.
    if (t->host_size > s.host_size - pos) return SCHEMA_ERR_HOST_SPACE;
    const int32_t start = s.cursor;
    if (D::stretch(s, e, pos)) {
      if (t->size_field_width == 0) return 0;
      return D::size(s, start, start + t->size_field_offset, t->size_field_width);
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
    if (stretch && D::stretch(s, e, pos)) k = e.fixed_entries;
    while (k < field_count) {
      const schema_entry& field = fields[k];
      int32_t taken = 1;
      int32_t r = 0;
      if (field.version > cut_off) {
        r = 0;
      } else if (field.type == SCHEMA_TYPE_STRUCT) {
        int32_t count = 0;
        r = schema_walk::element_count(field, s.host, s.host_size, pos, &count);
        if (r == 0 && count > 0) r = flat<D>(s, field, pos + field.host_offset, count, cut_off);
      } else {
        r = walk_field<D>(s, field, pos, &taken);
      }
      if (r != 0) return r;
      k += taken;
    }
    if (size_width > 0) {
      const int32_t r = D::size(s, start, start + size_offset, size_width);
      if (r != 0) return r;
    }
  }
  return 0;
}

// Pushes a frame for n instances of the entry's target, starting at entry
// `first` (the chosen alternative of a union).
template <class D>
SCHEMA_STEP int32_t push(typename D::state& s, const frame& parent, const schema_entry& e,
                         int32_t n, int32_t first) {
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

// The selector is an earlier field of the host instance (when decoding, it
// has been decoded already). With no matching alternative, or one above the
// cut-off, the union is left out: nothing is read or written.
template <class D>
SCHEMA_STEP int32_t select_union(typename D::state& s, frame& f, const schema_entry& e, int32_t n) {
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
    r = leaf<D>(s, alt, pos + alt.host_offset, 1, f.cut_off, true);
    if (r == 0 && e.size_link_width > 0) {
      r = D::size(s, start, f.start + e.size_link_offset, e.size_link_width);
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
  return push<D>(s, f, e, n, chosen);
}

template <class D>
SCHEMA_STEP int32_t entry(typename D::state& s, frame& f, const schema_entry& e) {
  if (e.version > f.cut_off) {
    schema_walk::advance(f, 1);
    return 0;
  }
  int32_t r = 0;
  if (e.type != SCHEMA_TYPE_STRUCT && e.type != SCHEMA_TYPE_UNION) {
    int32_t taken = 1;
    r = walk_field<D>(s, e, f.host_pos, &taken);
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
  if (e.type == SCHEMA_TYPE_UNION) return select_union<D>(s, f, e, n);
  if (e.leaf_frames > 0 && e.size_link_width == 0 && s.used + e.leaf_frames <= SCHEMA_MAX_DEPTH) {
    r = leaf<D>(s, e, f.host_pos + e.host_offset, n, f.cut_off, false);
    if (r == 0) schema_walk::advance(f, 1);
    return r;
  }
  return push<D>(s, f, e, n, 0);
}

// The current instance of the top frame is done: its size field is written
// (encoding) or places the cursor (decoding); then the next instance or a pop.
template <class D>
SCHEMA_STEP int32_t finish_instance(typename D::state& s) {
  frame& f = s.stack[s.depth - 1];
  if (f.size_width > 0) {
    const int32_t r = D::size(s, f.start, f.size_place, f.size_width);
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

template <class D>
SCHEMA_STEP int32_t walk(typename D::state& s) {
  while (s.depth > 0) {
    frame& f = s.stack[s.depth - 1];
    const int32_t r = f.entry >= f.description->entry_count
                          ? finish_instance<D>(s)
                          : entry<D>(s, f, f.description->entries[f.entry]);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace schema_walk

#endif  // LINKPROBE_SCHEMA_SCHEMA_WALK_STEPS_H
