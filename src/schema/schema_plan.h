// Plans: what walking a struct does, derived from its description in one
// place. A struct's plan is a sequence of operations over one instance of
// it:
//
//   OP_FIXED   fixed-width fields (integers, chars, fixed arrays of them) in a
//              row: one bounds check for the run, then the conversion
//   OP_STRING  strings: one, a fixed array, or as many as a count field holds
//   OP_ARRAY   integers or chars, as many as a count field holds
//   OP_STRUCT  instances of a nested struct, with or without a size field
//   OP_UNION   a union: its selector chooses the alternative walked
//   OP_CUT     a cut-off point: the ops it covers are of a version above the
//              struct's base and are left out above the cut-off
//
// derive() gives the operation that starts at an entry; nothing else turns
// entries into what the walk does. The two executors (schema_exec.h) read
// plans in two forms: the compiled code reads a library's plans, laid out at
// compile time by build(), and nothing else; the interpreter calls derive()
// on the description as the walk reaches each entry, and reads of the
// description itself only how the walk moves on (the entry count, the
// nested target, the union's alternatives, the struct's own size field).
#ifndef LINKPROBE_SCHEMA_SCHEMA_PLAN_H
#define LINKPROBE_SCHEMA_SCHEMA_PLAN_H

#include <stdint.h>

#include "schema/schema.h"
#include "schema/schema_table.h"

namespace schema_codec {

// Everything one call works on; the other direction's buffer is only read.
struct state {
  unsigned char* wire;
  int32_t wire_size;
  int32_t cursor;  // next wire byte written or read
  unsigned char* host;
  int32_t host_size;
  int32_t cut_off;
};

enum op_kind : int32_t { OP_FIXED, OP_STRING, OP_ARRAY, OP_STRUCT, OP_UNION, OP_CUT };

// Fields one OP_FIXED converts at most.
constexpr int32_t kRunFields = 8;

struct run_field {
  int32_t offset;  // in the host instance
  int32_t wire;    // in the run's wire bytes
  int32_t unit;    // bytes per element
  int32_t count;   // elements
};

struct op {
  op_kind kind;
  int32_t entries;  // entries of the struct it covers
  int32_t version;  // theirs (OP_CUT: the version of the ops it covers)
  int32_t floor;    // the struct's base version: walking it, the cut-off is at least this
  int32_t offset;   // host offset of the field in the instance
  int32_t unit;     // OP_ARRAY: bytes per element
  int32_t capacity;
  int32_t count_offset;  // the count field, in the instance
  int32_t count_width;   // 0: all `capacity` elements are in use
  int32_t step;          // host bytes of one string or instance
  int32_t size;          // OP_FIXED: wire bytes; OP_STRUCT: of one flat instance (0 = not flat)
  int32_t end;           // OP_FIXED: where its last field ends in the instance
  int32_t fields;
  run_field field[kRunFields];
  // OP_STRUCT, OP_UNION
  const schema_struct* target;
  int32_t target_version;
  int32_t plan;        // in a library's plans: where the target's plan begins
  int32_t plan_end;    // and ends
  int32_t size_width;  // the field measuring each instance: 0 = none;
  int32_t size_offset;
  bool own_size;  // the target's own (moves with each instance), else the entry's size link
  int32_t selector_offset;
  int32_t selector_width;
  bool dense;  // alternatives i take the single cases first_case + i
  int32_t first_case;
  // OP_CUT
  int32_t skip;  // ops it covers
  // an alternative's op, in its union's plan
  int32_t case_low;
  int32_t case_high;
};

constexpr bool is_primitive(schema_type type) {
  return type != SCHEMA_TYPE_STRING && type != SCHEMA_TYPE_STRUCT && type != SCHEMA_TYPE_UNION;
}

constexpr int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// The operation that entry k of `d` starts. In a struct, fixed-width fields
// of one version that follow each other form one run; a union's alternative
// is always one operation of its own.
constexpr op derive(const schema_struct& d, int32_t k) {
  const schema_entry& e = d.entries[k];
  op o{};
  o.entries = 1;
  o.version = e.version;
  o.floor = d.base_version;
  o.offset = e.host_offset;
  o.capacity = e.capacity;
  o.count_offset = e.count_offset;
  o.count_width = e.count_width;
  o.case_low = e.case_low;
  o.case_high = e.case_high;
  if (e.type == SCHEMA_TYPE_STRING) {
    o.kind = OP_STRING;
    o.step = e.string_size;
  } else if (!is_primitive(e.type)) {
    const schema_struct& t = *e.target;
    o.kind = e.type == SCHEMA_TYPE_UNION ? OP_UNION : OP_STRUCT;
    o.target = e.target;
    o.target_version = t.base_version;
    o.step = t.host_size;
    o.own_size = t.size_field_width > 0;
    o.size_width = o.own_size ? t.size_field_width : e.size_link_width;
    o.size_offset = o.own_size ? t.size_field_offset : e.size_link_offset;
    o.selector_offset = e.selector_offset;
    o.selector_width = e.selector_width;
    o.dense = t.kind == SCHEMA_KIND_UNION && t.entry_count > 0;
    o.first_case = o.dense ? t.entries[0].case_low : 0;
    for (int32_t i = 0; o.dense && i < t.entry_count; ++i) {
      const schema_entry& a = t.entries[i];
      o.dense = a.case_low == a.case_high && static_cast<int64_t>(a.case_low) - o.first_case == i;
    }
  } else if (e.count_width > 0) {
    o.kind = OP_ARRAY;
    o.unit = e.unit_size;
  } else {
    o.kind = OP_FIXED;
    int64_t size = 0;
    int64_t end = 0;
    int32_t j = k;
    for (; j < d.entry_count && o.fields < kRunFields; ++j) {
      const schema_entry& f = d.entries[j];
      if (j > k && (d.kind != SCHEMA_KIND_STRUCT || !is_primitive(f.type) || f.count_width > 0 ||
                    f.version != e.version)) {
        break;
      }
      const int32_t count = f.capacity > 0 ? f.capacity : 0;
      const int64_t bytes = static_cast<int64_t>(count) * f.unit_size;
      o.field[o.fields++] = {f.host_offset, clamp32(size), f.unit_size, count};
      size += bytes;
      // A field before the instance start fails the run's host check.
      const int64_t last = f.host_offset < 0 ? INT32_MAX : f.host_offset + bytes;
      end = last > end ? last : end;
    }
    o.entries = j - k;
    o.size = clamp32(size);
    o.end = clamp32(end);
  }
  return o;
}

// The operations of d's plan into out (when not null); answers their number.
// In a struct, the entries of one version above its base become a cut-off
// point followed by their operations.
constexpr int32_t plan_of(const schema_struct& d, op* out) {
  int32_t n = 0;
  for (int32_t k = 0; k < d.entry_count;) {
    const int32_t version = d.entries[k].version;
    const bool cut = d.kind == SCHEMA_KIND_STRUCT && version > d.base_version;
    const int32_t point = n;
    if (cut) ++n;
    do {
      const op o = derive(d, k);
      if (out != nullptr) out[n] = o;
      ++n;
      k += o.entries;
    } while (cut && k < d.entry_count && d.entries[k].version == version);
    if (cut && out != nullptr) {
      out[point] = op{};
      out[point].kind = OP_CUT;
      out[point].version = version;
      out[point].skip = n - point - 1;
    }
  }
  return n;
}

// Frames that walking d takes at most, d's own included.
constexpr int32_t frames_of(const schema_struct& d) {
  int32_t deepest = 0;
  for (int32_t k = 0; k < d.entry_count; ++k) {
    const schema_struct* t = d.entries[k].target;
    const int32_t below = is_primitive(d.entries[k].type) || t == nullptr ? 0 : frames_of(*t);
    deepest = below > deepest ? below : deepest;
  }
  return deepest + 1;
}

constexpr int32_t op_count(const schema_struct* list, int32_t count) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += plan_of(list[i], nullptr);
  return n;
}

// The plans of a library's structs, one after another.
template <int32_t Ops, int32_t Structs>
struct library_plans {
  const schema_struct* list;  // the structs planned
  op ops[Ops];
  int32_t begin[Structs];
  int32_t end[Structs];
  bool root[Structs];           // a struct, and a walk from it fits in the frames a walk may hold
  int32_t size_width[Structs];  // its own size field, for a walk from it
  int32_t size_offset[Structs];
  int32_t host_size[Structs];
  int32_t base_version[Structs];
};

constexpr bool inside(int64_t offset, int64_t bytes, int32_t size) {
  return offset >= 0 && bytes >= 0 && offset + bytes <= size;
}

// A plan's code leaves out the host checks of fields that lie inside their
// struct; the build stops if one does not.
constexpr void check_inside(const schema_struct& d, const op& o) {
  const int64_t n = o.capacity;
  bool ok = o.count_width == 0 || inside(o.count_offset, o.count_width, d.host_size);
  if (o.kind == OP_FIXED) ok = ok && o.end <= d.host_size;
  if (o.kind == OP_STRING || o.kind == OP_STRUCT || o.kind == OP_UNION) {
    ok = ok && inside(o.offset, n * o.step, d.host_size);
  }
  if (o.kind == OP_ARRAY) ok = ok && inside(o.offset, n * o.unit, d.host_size);
  if (o.kind == OP_UNION) ok = ok && inside(o.selector_offset, o.selector_width, d.host_size);
  if (!ok) schema_table::table_fault("a field lies outside its struct");
}

template <int32_t Ops, int32_t Structs>
constexpr library_plans<Ops, Structs> build(const schema_struct* list) {
  library_plans<Ops, Structs> p{};
  p.list = list;
  int32_t n = 0;
  for (int32_t i = 0; i < Structs; ++i) {
    if (list[i].position != i) schema_table::table_fault("struct out of its position");
    p.begin[i] = n;
    n += plan_of(list[i], p.ops + n);
    p.end[i] = n;
    p.root[i] = list[i].kind == SCHEMA_KIND_STRUCT && frames_of(list[i]) <= SCHEMA_MAX_DEPTH;
    p.size_width[i] = list[i].size_field_width;
    p.size_offset[i] = list[i].size_field_offset;
    p.host_size[i] = list[i].host_size;
    p.base_version[i] = list[i].base_version;
  }
  for (int32_t i = 0; i < Structs; ++i) {
    for (int32_t k = p.begin[i]; k < p.end[i]; ++k) {
      op& o = p.ops[k];
      if (o.kind != OP_CUT) check_inside(list[i], o);
      if (o.target == nullptr) continue;
      const int32_t t = o.target->position;
      o.plan = p.begin[t];
      o.plan_end = p.end[t];
      const op& first = p.ops[o.plan];
      const bool flat = o.kind == OP_STRUCT && o.size_width == 0 && o.plan_end == o.plan + 1 &&
                        first.kind == OP_FIXED;
      o.size = flat ? first.size : 0;
    }
  }
  return p;
}

}  // namespace schema_codec

namespace schema_codec {

// What a compiled walk answers: the result code and the wire bytes written or
// read. Its arguments and results travel in registers.
struct outcome {
  int32_t result;
  int32_t cursor;
};
// A struct's compiled public calls: the arguments checked against the
// struct's facts as constants, then its compiled walk.
using compiled_encode = int32_t (*)(const schema_struct* description, schema_buffer* wire,
                                    const schema_buffer* host, int32_t cut_off);
using compiled_decode = int32_t (*)(const schema_struct* description, schema_buffer* host,
                                    const schema_buffer* wire, int32_t cut_off,
                                    int32_t* bytes_read);

}  // namespace schema_codec

// A struct's compiled code, one function per direction (null where a walk
// from it would need more frames than a walk may hold: the codec then walks
// it as a description made at run time). The code is used only for the
// description it was compiled from: a copy, changed or not, is interpreted.
struct schema_plan {
  const schema_struct* owner;
  schema_codec::compiled_encode encode;
  schema_codec::compiled_decode decode;
};

#endif  // LINKPROBE_SCHEMA_SCHEMA_PLAN_H
