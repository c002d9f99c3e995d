// The executor: a plan's operations carried out for one direction D, which
// supplies only the byte work:
//   D::move(wire, host, unit, n)    n elements, no checks
//   D::text(s, at, size)            one string of the host buffer at `at`
//   D::size(s, start, place, width) the size field of the instance begun at
//                                   `start`: written, or read to place the
//                                   cursor
// Every check is here, once, in the order the walk makes them, and comes
// before the bytes it guards are touched.
//
// A plan is executed in one of two ways, each one function per direction:
//
// - compiled<D, L>: the constant plans L of a library, as straight code, for
//   the structs that walks start from (a library says which; in qos_cs the
//   packet and its head). Each operation is instantiated with its constants,
//   nested structs as nested code, and the checks that the plan proves
//   always true are left out (the host checks of fields inside their struct,
//   version checks at or below the struct's base, the depth limit of a plan
//   that cannot reach it).
// - interpret<D>: every other walk (a description made or copied at run
//   time, a library struct that no walk is compiled for, a host buffer
//   smaller than its struct), with every check made. It derives each
//   operation as the walk reaches it and keeps its levels in a fixed stack of
//   frames.
//
// Why both: the interpreter alone would serve every walk, but measured on the
// packets the engine sends and receives it takes about 35 times the compiled
// code's time on the 24-byte request and 8-12 times on the larger messages
// (the `interpreted` column of bench/README.md), so the engine's walks could
// not come near the hand-written coder; compiled code alone cannot walk a
// description made at run time. Compiling only the walks a program starts
// keeps the code size fixed by those, not by the number of structs.
#ifndef LINKPROBE_SCHEMA_SCHEMA_EXEC_H
#define LINKPROBE_SCHEMA_SCHEMA_EXEC_H

#include <stdint.h>

#include <array>
#include <utility>

#include "schema/schema.h"
#include "schema/schema_bytes.h"
#include "schema/schema_decode.h"
#include "schema/schema_encode.h"
#include "schema/schema_plan.h"

namespace schema_codec {

SCHEMA_STEP bool host_fits(const state& s, int64_t at, int64_t bytes) {
  return at >= 0 && bytes <= s.host_size - at;
}

// An integer field of the host instance: width 2 unsigned, else 4 signed.
template <bool Checked>
SCHEMA_STEP int32_t read_int(const state& s, int32_t at, int32_t width, int32_t* value) {
  if (Checked && !host_fits(s, at, width == 2 ? 2 : 4)) return SCHEMA_ERR_HOST_SPACE;
  if (width == 2) {
    uint16_t v;
    memcpy(&v, s.host + at, sizeof v);
    *value = v;
  } else {
    memcpy(value, s.host + at, sizeof *value);
  }
  return 0;
}

// Elements in use: the count field's value (the decoder has stored it), or
// the capacity.
template <bool Checked>
SCHEMA_STEP int32_t count(const state& s, int32_t pos, const op& o, int32_t* n) {
  if (o.count_width == 0) {
    *n = o.capacity;
    return 0;
  }
  const int32_t r = read_int<Checked>(s, pos + o.count_offset, o.count_width, n);
  return r != 0 ? r : *n > o.capacity ? SCHEMA_ERR_COUNT : 0;
}

template <class D, bool Checked>
SCHEMA_STEP int32_t elements(state& s, int32_t at, int32_t unit, int32_t n) {
  const int64_t bytes = static_cast<int64_t>(n) * unit;
  if (Checked && !host_fits(s, at, bytes)) return SCHEMA_ERR_HOST_SPACE;
  if (bytes > s.wire_size - s.cursor) return SCHEMA_ERR_NET_SPACE;
  D::move(s.wire + s.cursor, s.host + at, unit, n);
  s.cursor += static_cast<int32_t>(bytes);
  return 0;
}

// The fields of an OP_FIXED that does not fit on both sides, one by one: the
// walk stops at the failing one with those before it done.
template <class D, bool Checked>
int32_t fields_one_by_one(state& s, int32_t pos, const run_field* field, int32_t fields) {
  int32_t r = 0;
  for (int32_t k = 0; k < fields && r == 0; ++k) {
    r = elements<D, Checked>(s, pos + field[k].offset, field[k].unit, field[k].count);
  }
  return r;
}

// The fields of OP_FIXED I of the plans L, as data of their own: the only
// part of a compiled plan the code reads at run time, so the plans
// themselves stay compile-time data and take no room in the program.
template <const auto& L, int32_t I>
struct run_fields {
  static constexpr int32_t count = L.ops[I].fields;
  static constexpr auto list = [] {
    std::array<run_field, count> out{};
    for (int32_t k = 0; k < count; ++k) out[k] = L.ops[I].field[k];
    return out;
  }();
};

// OP_FIXED, OP_STRING or OP_ARRAY on the instance at host offset pos. (The
// compiled code converts a fitting OP_FIXED itself, field by field unrolled.)
template <class D, bool Checked>
SCHEMA_STEP int32_t field_op(state& s, int32_t pos, const op& o) {
  if (o.kind == OP_FIXED) {
    if ((!Checked || host_fits(s, pos, o.end)) && o.size <= s.wire_size - s.cursor) {
      for (int32_t k = 0; k < o.fields; ++k) {
        const run_field& f = o.field[k];
        D::move(s.wire + s.cursor + f.wire, s.host + pos + f.offset, f.unit, f.count);
      }
      s.cursor += o.size;
      return 0;
    }
    return fields_one_by_one<D, Checked>(s, pos, o.field, o.fields);
  }
  int32_t n = 0;
  int32_t r = count<Checked>(s, pos, o, &n);
  if (r != 0 || n <= 0) return r;
  if (o.kind == OP_ARRAY) return elements<D, Checked>(s, pos + o.offset, o.unit, n);
  int32_t at = pos + o.offset;
  for (int32_t i = 0; i < n && r == 0; ++i, at += o.step) {
    r = Checked && !host_fits(s, at, o.step) ? SCHEMA_ERR_HOST_SPACE : D::text(s, at, o.step);
  }
  return r;
}

// ---- compiled: a library's constant plans L as straight code ------------------
template <class D, const auto& L>
struct compiled {
  // Operations [I, E) of a plan on the instance at host offset pos, whose
  // encoding began at wire offset start.
  template <int32_t I, int32_t E>
  static SCHEMA_STEP int32_t run(state& s, int32_t pos, int32_t start) {
    if constexpr (I >= E) {
      return 0;
    } else {
      constexpr const op& o = L.ops[I];
      int32_t r = 0;
      if constexpr (o.kind == OP_CUT) {
        if (o.version <= s.cut_off) r = run<I + 1, I + 1 + o.skip>(s, pos, start);
        return r != 0 ? r : run<I + 1 + o.skip, E>(s, pos, start);
      } else if constexpr (o.kind == OP_STRUCT || o.kind == OP_UNION) {
        int32_t n = 0;
        r = count<false>(s, pos, o, &n);
        if constexpr (o.kind == OP_UNION) {
          if (r == 0 && n > 0) r = choose<I>(s, pos, n, start);
        } else {
          if (r == 0 && n > 0) r = push<I, -1>(s, pos, n, start);
        }
      } else if constexpr (o.kind == OP_FIXED) {
        if (o.size <= s.wire_size - s.cursor) {
          convert<I>(s, pos, std::make_integer_sequence<int32_t, L.ops[I].fields>{});
        } else {
          // A copy goes to the out-of-line walk, so that `s` itself never has
          // its address taken and stays in registers.
          state t = s;
          r = fields_one_by_one<D, false>(t, pos, run_fields<L, I>::list.data(), o.fields);
          s.cursor = t.cursor;
        }
      } else {
        r = field_op<D, false>(s, pos, o);
      }
      return r != 0 ? r : run<I + 1, E>(s, pos, start);
    }
  }

  // The fields of OP_FIXED I, known to fit: each a conversion of constant
  // offsets and widths.
  template <int32_t I, int32_t... K>
  static SCHEMA_STEP void convert(state& s, int32_t pos, std::integer_sequence<int32_t, K...>) {
    constexpr const op& o = L.ops[I];
    unsigned char* const w = s.wire + s.cursor;
    unsigned char* const h = s.host + pos;
    (D::move(w + o.field[K].wire, h + o.field[K].offset, o.field[K].unit, o.field[K].count), ...);
    s.cursor += o.size;
  }

  // The union of op I: the selector (an earlier field, decoded already when
  // decoding) chooses the alternative; none, or one above the cut-off, leaves
  // the union out.
  template <int32_t I>
  static SCHEMA_STEP int32_t choose(state& s, int32_t pos, int32_t n, int32_t start) {
    constexpr const op& o = L.ops[I];
    constexpr int32_t alternatives = o.plan_end - o.plan;
    int32_t value = 0;
    (void)read_int<false>(s, pos + o.selector_offset, o.selector_width, &value);
    int32_t chosen = SCHEMA_NO_MEMBER;
    if constexpr (o.dense) {
      const int64_t i = static_cast<int64_t>(value) - o.first_case;
      if (i >= 0 && i < alternatives) chosen = static_cast<int32_t>(i);
    } else {
      chosen = schema_select_member(o.target, value);
    }
    return dispatch<I>(s, pos, n, start, chosen,
                       std::make_integer_sequence<int32_t, alternatives>{});
  }

  template <int32_t I, int32_t... A>
  static SCHEMA_STEP int32_t dispatch(state& s, int32_t pos, int32_t n, int32_t start,
                                      int32_t chosen, std::integer_sequence<int32_t, A...>) {
    int32_t r = 0;
    (void)((chosen == A && ((r = alternative<I, A>(s, pos, n, start)), true)) || ...);
    return r;
  }

  template <int32_t I, int32_t A>
  static SCHEMA_STEP int32_t alternative(state& s, int32_t pos, int32_t n, int32_t start) {
    // Walking the union's parent, the cut-off is known to be at least its base.
    constexpr const op& o = L.ops[I];
    constexpr const op& a = L.ops[L.ops[I].plan + A];
    if constexpr (a.version > o.floor) {
      if (a.version > s.cut_off) return 0;
    }
    return push<I, A>(s, pos, n, start);
  }

  // n instances of op I's target (of alternative A of a union; -1 for a
  // struct) at host offset pos + the op's offset. The instances lie inside
  // the parent, and the plan reaches no deeper than a walk may.
  template <int32_t I, int32_t A>
  static SCHEMA_STEP int32_t push(state& s, int32_t pos, int32_t n, int32_t parent_start) {
    constexpr const op& o = L.ops[I];
    if constexpr (o.target_version > o.floor) {
      if (o.target_version > s.cut_off) return SCHEMA_ERR_VERSION;
    }
    int32_t at = pos + o.offset;
    if constexpr (o.size > 0) {
      // Instances of one run of fixed fields each: one check for them all.
      if (static_cast<int64_t>(n) * o.size <= s.wire_size - s.cursor) {
        constexpr int32_t target = L.ops[I].plan;
        constexpr auto fields = std::make_integer_sequence<int32_t, L.ops[target].fields>{};
        for (int32_t i = 0; i < n; ++i, at += o.step) convert<target>(s, at, fields);
        return 0;
      }
    }
    // (The walk's check that the cursor has not passed the wire end before a
    // further instance is left out: every write and every declared size is
    // checked against the end, so it never has.)
    for (int32_t i = 0; i < n; ++i, at += o.step) {
      const int32_t start = s.cursor;
      int32_t r = 0;
      if constexpr (A < 0) {
        r = run<L.ops[I].plan, L.ops[I].plan_end>(s, at, start);
      } else {
        r = run<L.ops[I].plan + A, L.ops[I].plan + A + 1>(s, at, start);
      }
      if constexpr (o.size_width > 0) {
        const int32_t place = (o.own_size ? start : parent_start) + o.size_offset;
        if (r == 0) r = D::size(s, start, place, o.size_width);
      }
      if (r != 0) return r;
    }
    return 0;
  }

  // A walk from struct P, whose host buffer holds the whole struct. The state
  // stays in registers: nothing outside takes its address.
  template <int32_t P>
  static SCHEMA_STEP outcome walk(unsigned char* wire, int32_t wire_size, unsigned char* host,
                                  int32_t cut_off) {
    state s{wire, wire_size, 0, host, INT32_MAX, cut_off};
    int32_t r = run<L.begin[P], L.end[P]>(s, 0, 0);
    if constexpr (L.size_width[P] > 0) {
      if (r == 0) r = D::size(s, 0, L.size_offset[P], L.size_width[P]);
    }
    return outcome{r, s.cursor};
  }
};

// ---- interpreted: any description, every check made ---------------------------
struct frame {
  const schema_struct* d;
  int32_t entry;      // next entry of the current instance
  int32_t end;        // entry after the last one walked (a union: its alternative's)
  int32_t first;      // entry each instance starts at
  int32_t remaining;  // instances left, the current one included
  int32_t pos;        // host offset of the current instance
  int32_t step;       // host bytes of one instance
  int32_t start;      // wire offset where it began
  int32_t place;      // wire offset of the field that measures it
  int32_t width;      // and its width; 0 = none
  int32_t offset;     // its offset from the instance start, when it is the struct's own
  bool own;
};

// Out of line: inlined into the public calls, its frame stack and registers
// would be set up on every call, compiled code's included.
template <class D>
__attribute__((noinline)) int32_t interpret(state& s, const schema_struct* root) {
  frame stack[SCHEMA_MAX_DEPTH];
  int32_t depth = 1;
  frame* f = &stack[0];
  *f = frame{root,
             0,
             root->entry_count,
             0,
             1,
             0,
             root->host_size,
             0,
             root->size_field_offset,
             root->size_field_width,
             root->size_field_offset,
             true};
  while (true) {
    int32_t r = 0;
    if (f->entry < f->end) {
      const op o = derive(*f->d, f->entry);
      int32_t n = 0;
      int32_t chosen = f->entry;
      if (o.version > s.cut_off) {
        n = 0;
      } else if (o.kind != OP_STRUCT && o.kind != OP_UNION) {
        r = field_op<D, true>(s, f->pos, o);
      } else {
        r = count<true>(s, f->pos, o, &n);
        int32_t value = 0;
        if (r == 0 && n > 0 && o.kind == OP_UNION) {
          r = read_int<true>(s, f->pos + o.selector_offset, o.selector_width, &value);
          chosen = r == 0 ? schema_select_member(o.target, value) : chosen;
          if (chosen == SCHEMA_NO_MEMBER || derive(*o.target, chosen).version > s.cut_off) n = 0;
        }
      }
      if (r != 0) return r;
      if (n <= 0 || (o.kind != OP_STRUCT && o.kind != OP_UNION)) {
        f->entry += o.entries;
        continue;
      }
      const int32_t at = f->pos + o.offset;
      if (depth == SCHEMA_MAX_DEPTH) return SCHEMA_ERR_DEPTH;
      if (o.target_version > s.cut_off) return SCHEMA_ERR_VERSION;
      if (!host_fits(s, at, o.step)) return SCHEMA_ERR_HOST_SPACE;
      const bool alternative = o.kind == OP_UNION;
      const int32_t first = alternative ? chosen : 0;
      const int32_t place = (o.own_size ? s.cursor : f->start) + o.size_offset;
      const int32_t end = alternative ? chosen + 1 : o.target->entry_count;
      f = &stack[depth++];
      *f = frame{o.target, first, end,          first,         n,         at, o.step,
                 s.cursor, place, o.size_width, o.size_offset, o.own_size};
      continue;
    }
    // The current instance is done: its size field, then the next instance
    // or back to the parent.
    if (f->width > 0) r = D::size(s, f->start, f->place, f->width);
    if (r != 0) return r;
    if (--f->remaining > 0) {
      f->pos += f->step;
      if (!host_fits(s, f->pos, f->step)) return SCHEMA_ERR_HOST_SPACE;
      if (s.cursor > s.wire_size) return SCHEMA_ERR_NET_SPACE;
      f->start = s.cursor;
      if (f->own) f->place = s.cursor + f->offset;
      f->entry = f->first;
      continue;
    }
    if (--depth == 0) return 0;
    f = &stack[depth - 1];
    f->entry += 1;
  }
}

// The interpreter's entry, out of line like the interpreter itself, so that
// the public calls build no state of their own on the compiled path.
template <class D>
__attribute__((noinline)) outcome interpreted(const schema_struct* d, unsigned char* wire,
                                              int32_t wire_size, unsigned char* host,
                                              int32_t host_size, int32_t cut_off) {
  state s{wire, wire_size, 0, host, host_size, cut_off};
  const int32_t r = interpret<D>(s, d);
  return outcome{r, s.cursor};
}

// ---- the public calls -----------------------------------------------------------
// After the public call has checked for a description, the rest of its
// checks and the walk, against the facts F of the struct: read from the
// description (described) or, in a library struct's code, the constants of
// the struct it was compiled from (planned).

// The buffer pointers first, each needed before what it points to is read;
// then the rest evaluated together, so that a valid call passes in one more
// branch.
SCHEMA_STEP bool usable(bool is_struct, const schema_buffer* a, const schema_buffer* b) {
  if ((a == nullptr) | (b == nullptr)) return false;
  return is_struct & (a->data != nullptr) & (b->data != nullptr) & (a->size > 0) & (b->size > 0);
}

// A description with no code of its own: interpreted.
struct described {
  static SCHEMA_STEP bool is_struct(const schema_struct* d) {
    return d->kind == SCHEMA_KIND_STRUCT;
  }
  static SCHEMA_STEP int32_t base_version(const schema_struct* d) { return d->base_version; }
  template <class D>
  static SCHEMA_STEP outcome walk(const schema_struct* d, unsigned char* wire, int32_t wire_size,
                                  unsigned char* host, int32_t host_size, int32_t cut_off) {
    return interpreted<D>(d, wire, wire_size, host, host_size, cut_off);
  }
};

// Struct P of the library plans L (a struct, as only those get code): its
// compiled walk when the host buffer holds the whole struct, else the
// interpreter.
template <const auto& L, int32_t P>
struct planned {
  static constexpr bool is_struct(const schema_struct*) { return true; }
  static constexpr int32_t base_version(const schema_struct*) { return L.base_version[P]; }
  template <class D>
  static SCHEMA_STEP outcome walk(const schema_struct* d, unsigned char* wire, int32_t wire_size,
                                  unsigned char* host, int32_t host_size, int32_t cut_off) {
    if (host_size >= L.host_size[P]) {
      return compiled<D, L>::template walk<P>(wire, wire_size, host, cut_off);
    }
    return interpreted<D>(d, wire, wire_size, host, host_size, cut_off);
  }
};

template <class F>
SCHEMA_STEP int32_t encode_call(const schema_struct* d, schema_buffer* wire,
                                const schema_buffer* host, int32_t cut_off) {
  if (!usable(F::is_struct(d), wire, host)) return SCHEMA_ERR_ARGUMENT;
  if (cut_off == 0) cut_off = INT32_MAX;
  if (F::base_version(d) > cut_off) {
    wire->size = 0;
    return SCHEMA_ERR_VERSION;
  }
  // The host struct is only read: the encoder's byte work never writes it.
  const outcome o =
      F::template walk<encoder>(d, static_cast<unsigned char*>(wire->data), wire->size,
                                static_cast<unsigned char*>(host->data), host->size, cut_off);
  wire->size = o.cursor;
  return o.result;
}

// *bytes_read, when not null, is 0 already.
template <class F>
SCHEMA_STEP int32_t decode_call(const schema_struct* d, schema_buffer* host,
                                const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read) {
  if (!usable(F::is_struct(d), wire, host)) return SCHEMA_ERR_ARGUMENT;
  if (cut_off == 0) cut_off = INT32_MAX;
  if (F::base_version(d) > cut_off) return SCHEMA_ERR_VERSION;
  // The wire bytes are only read: the decoder's byte work never writes them.
  const outcome o =
      F::template walk<decoder>(d, static_cast<unsigned char*>(wire->data), wire->size,
                                static_cast<unsigned char*>(host->data), host->size, cut_off);
  if (bytes_read != nullptr) *bytes_read = o.cursor;
  return o.result;
}

// Whole functions, called only through a plan: split in two by the
// compiler, the checks would be a call of their own before the walk. GCC's
// noipa keeps them whole; clang has no such attribute and does not split
// them, so there they are only kept out of line.
#if defined(__has_attribute)
#if __has_attribute(noipa)
#define SCHEMA_WHOLE_FUNCTION __attribute__((noipa))
#endif
#endif
#ifndef SCHEMA_WHOLE_FUNCTION
#define SCHEMA_WHOLE_FUNCTION __attribute__((noinline))
#endif
template <class F>
SCHEMA_WHOLE_FUNCTION int32_t encode_entry(const schema_struct* d, schema_buffer* wire,
                                           const schema_buffer* host, int32_t cut_off) {
  return encode_call<F>(d, wire, host, cut_off);
}

template <class F>
SCHEMA_WHOLE_FUNCTION int32_t decode_entry(const schema_struct* d, schema_buffer* host,
                                           const schema_buffer* wire, int32_t cut_off,
                                           int32_t* bytes_read) {
  return decode_call<F>(d, host, wire, cut_off, bytes_read);
}

// A library struct's plan as code, both directions: a library file lays out
// its plans with build() and gives each struct that walks start from
// compile<plans, position>() as its schema_struct::plan. Started false
// compiles nothing: the struct's own walks are interpreted, which keeps the
// code to the walks a program makes.
template <const auto& L, int32_t P, bool Started = true>
constexpr schema_plan compile() {
  if constexpr (Started && L.root[P]) {
    return schema_plan{&L.list[P], &encode_entry<planned<L, P>>, &decode_entry<planned<L, P>>};
  } else {
    return schema_plan{&L.list[P], nullptr, nullptr};
  }
}

}  // namespace schema_codec

#endif  // LINKPROBE_SCHEMA_SCHEMA_EXEC_H
