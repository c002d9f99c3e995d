// The plain walk, step by step as the wire rules state it: take the current
// entry of the current frame; skip it above the cut-off; find its element
// count; push a frame for a struct or a chosen union alternative; convert a
// string or a run of elements; when an instance is done, write or read its
// size field, then go on with the next instance or pop the frame.
#include "codec_oracle.h"

#include <string.h>

namespace {

// One level of the walk: a run of instances of one description, of which host, start and done
// describe the current one. A width of 0 means no size field, else place is the field's wire
// position.
struct frame {
  const schema_struct* d;
  int32_t remaining;  // instances, the current one included
  int32_t entry;      // current entry; a union frame walks one alternative
  int32_t first;
  bool done;  // the current instance is complete
  int32_t host;
  int32_t start;
  int32_t place;
  int32_t width;
  bool own;  // the size field is the struct's own and moves with each instance
};

struct walk {
  bool encoding;
  bool whole_instances;
  unsigned char* wire;
  int32_t wire_size;
  int32_t cursor;
  unsigned char* host;
  int32_t host_size;
  int32_t cut_off;
  frame stack[SCHEMA_MAX_DEPTH];
  int32_t depth;

  // Taken as a subtraction in 64 bits, so large offsets can't wrap. With host_size 104, 4 bytes at
  // 100 fit and 8 don't; an offset past the end leaves a negative rest and fails too.
  bool host_has(int64_t at, int64_t bytes) const { return at >= 0 && bytes <= host_size - at; }

  // Reads a count or selector from the host buffer in both directions. When decoding it therefore
  // sees what the walk has already stored there, so a count has to come before the array it
  // counts. Two bytes are zero-extended (0xFFFF gives 65535), while a 4-byte value may be
  // negative.
  int32_t host_int(int32_t at, int32_t width, int32_t* value) const {
    const int32_t bytes = width == 2 ? 2 : 4;
    if (!host_has(at, bytes)) return SCHEMA_ERR_HOST_SPACE;
    if (width == 2) {
      *value = host[at] | host[at + 1] << 8;
    } else {
      uint32_t v = 0;
      for (int32_t i = 3; i >= 0; --i) v = v << 8 | host[at + i];
      *value = static_cast<int32_t>(v);
    }
    return 0;
  }

  static uint32_t get_be(const unsigned char* p, int32_t width) {
    uint32_t v = 0;
    for (int32_t i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
  }

  static void put_be(unsigned char* p, int32_t width, uint32_t v) {
    for (int32_t i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
  }

  // One element: an integer of 2 or 4 bytes between host order (little-
  // endian on both builds) and big-endian, the same both ways; anything else
  // byte for byte.
  static void element(unsigned char* to, const unsigned char* from, int32_t unit) {
    // Reversing serves both directions: host bytes 78 56 34 12 become 12 34 56 78 on the wire, and
    // the same step turns them back.
    for (int32_t i = 0; i < unit; ++i)
      to[i] = unit == 2 || unit == 4 ? from[unit - 1 - i] : from[i];
  }

  // Both buffers are checked for the whole run before the first element is converted, so a refused
  // run changes no byte and leaves the cursor where it was.
  int32_t primitive(const schema_entry& e, int32_t at, int32_t n) {
    const int64_t bytes = static_cast<int64_t>(n) * e.unit_size;
    if (!host_has(at, bytes)) return SCHEMA_ERR_HOST_SPACE;
    if (bytes > wire_size - cursor) return SCHEMA_ERR_NET_SPACE;
    for (int32_t i = 0; i < n; ++i) {
      unsigned char* h = host + at + i * e.unit_size;
      unsigned char* w = wire + cursor + i * e.unit_size;
      if (encoding) {
        element(w, h, e.unit_size);
      } else {
        element(h, w, e.unit_size);
      }
    }
    cursor += static_cast<int32_t>(bytes);
    return 0;
  }

  // The string's host buffer is its field: it must lie in the host buffer
  // as a run of elements must.
  int32_t string(const schema_entry& e, int32_t at) {
    const int32_t size = e.string_size;
    if (!host_has(at, size)) return SCHEMA_ERR_HOST_SPACE;
    if (encoding) {
      int32_t len = 0;
      while (len < size && host[at + len] != 0) ++len;
      // No terminator within the field. The wire length counts the terminator: "abc" goes out as
      // 00 00 00 04 61 62 63 00 and moves the cursor by 8.
      if (len >= size) return SCHEMA_ERR_STRING;
      const int32_t l = len + 1;
      if (static_cast<int64_t>(cursor) + 4 + l > wire_size) return SCHEMA_ERR_NET_SPACE;
      put_be(wire + cursor, 4, static_cast<uint32_t>(l));
      memcpy(wire + cursor + 4, host + at, static_cast<size_t>(l));
      cursor += 4 + l;
      return 0;
    }
    // The >= asks for at least one byte after the length, as even an empty string carries its
    // terminator.
    if (static_cast<int64_t>(cursor) + 4 >= wire_size) return SCHEMA_ERR_NET_SPACE;
    const int32_t l = static_cast<int32_t>(get_be(wire + cursor, 4));
    // Catches a length of 0 and also one with the top bit set, which turns negative in the cast.
    if (l < 1) return SCHEMA_ERR_NET_SPACE;
    if (static_cast<int64_t>(cursor) + 4 + l > wire_size) return SCHEMA_ERR_NET_SPACE;
    // Comes after the space check, so the last byte is known to lie in the wire when it is read,
    // and a string both too long and cut short reports the space error. Zero bytes before the last
    // are accepted.
    if (l > size || wire[cursor + 4 + l - 1] != 0) return SCHEMA_ERR_STRING;
    memcpy(host + at, wire + cursor + 4, static_cast<size_t>(l));
    cursor += 4 + l;
    return 0;
  }

  // Runs when an instance is complete. Encoding writes the size back over bytes already put out;
  // decoding reads the field and sets the cursor from it.
  int32_t size_field(const frame& f) {
    if (encoding) {
      const int32_t size = cursor - f.start;
      // The field must lie in bytes already written: with start 0, place 6 and width 2, a cursor
      // of 5 is refused and 8 is enough.
      if (f.place < 0 || f.width > cursor - f.place || (f.width == 2 && size > 0xFFFF)) {
        return SCHEMA_ERR_NET_SPACE;
      }
      put_be(wire + f.place, f.width, static_cast<uint32_t>(size));
      return 0;
    }
    if (f.place < 0 || f.width > wire_size - f.place) return SCHEMA_ERR_NET_SPACE;
    const int32_t declared = static_cast<int32_t>(get_be(wire + f.place, f.width));
    if (declared < 0 || declared > wire_size - f.start) return SCHEMA_ERR_NET_SPACE;
    // The declared size decides where reading goes on, whatever the entries consumed. With start
    // 20, declared 16 and 12 bytes read, the cursor goes to 36 and the 4 unread bytes are skipped.
    cursor = f.start + declared;
    return 0;
  }

  // Sets a frame to its first instance at the present cursor. A struct without entries starts out
  // done, so entry() doesn't index an empty table. The description's own size field takes
  // precedence over one linked from the parent, whose place counts from the parent's start.
  void open(frame& f, const schema_struct* d, int32_t n, int32_t first, int32_t at,
            const schema_entry* link, int32_t parent_start) {
    f = frame{d,  n,      first, first, d->kind == SCHEMA_KIND_STRUCT && first >= d->entry_count,
              at, cursor, 0,     0,     false};
    if (d->size_field_width > 0) {
      f.own = true;
      f.width = d->size_field_width;
      f.place = cursor + d->size_field_offset;
    } else if (link != nullptr && link->size_link_width > 0) {
      f.width = link->size_link_width;
      f.place = parent_start + link->size_link_offset;
    }
  }

  // The order of the checks decides which code is returned when several apply: depth, then
  // version, then host space. Unlike an entry above the cut-off, which is skipped, a target whose
  // base version is above it is an error.
  int32_t push(const frame& parent, const schema_entry& e, int32_t n, int32_t first) {
    if (depth == SCHEMA_MAX_DEPTH) return SCHEMA_ERR_DEPTH;
    if (e.target->base_version > cut_off) return SCHEMA_ERR_VERSION;
    const int32_t at = parent.host + e.host_offset;
    if (whole_instances && !host_has(at, e.target->host_size)) return SCHEMA_ERR_HOST_SPACE;
    open(stack[depth], e.target, n, first, at, &e, parent.start);
    ++depth;
    return 0;
  }

  static void next_entry(frame& f) {
    if (f.d->kind == SCHEMA_KIND_UNION) {
      f.done = true;
    } else if (++f.entry >= f.d->entry_count) {
      f.done = true;
    }
  }

  // Handles one entry of the current instance. After a push the parent's entry is not advanced
  // here; finish() does that once the child's last instance is done.
  int32_t entry(frame& f) {
    const schema_entry& e = f.d->entries[f.entry];
    if (e.version > cut_off) {
      next_entry(f);
      return 0;
    }
    int32_t n = e.capacity;
    if (e.count_width > 0) {
      const int32_t r =
          host_int(f.host + f.d->entries[e.count_field].host_offset, e.count_width, &n);
      if (r != 0) return r;
    }
    // A count over the capacity is an error, while zero or a negative one puts nothing on the
    // wire. With capacity 40, 41 fails, and 0 and -3 are skipped.
    if (e.capacity < n) return SCHEMA_ERR_COUNT;
    if (n <= 0) {
      next_entry(f);
      return 0;
    }
    const int32_t at = f.host + e.host_offset;
    switch (e.type) {
      case SCHEMA_TYPE_STRUCT:
        return push(f, e, n, 0);
      case SCHEMA_TYPE_UNION: {
        int32_t value = 0;
        const int32_t r = host_int(f.host + e.selector_offset, e.selector_width, &value);
        if (r != 0) return r;
        const int32_t chosen = schema_select_member(e.target, value);
        // A selector value without an alternative, or with one above the cut-off, takes no wire
        // bytes and is no error.
        if (chosen == SCHEMA_NO_MEMBER || e.target->entries[chosen].version > cut_off) {
          next_entry(f);
          return 0;
        }
        // The chosen index becomes the frame's first entry, so all n elements of a union array use
        // the same alternative.
        return push(f, e, n, chosen);
      }
      case SCHEMA_TYPE_STRING:
        for (int32_t i = 0; i < n; ++i) {
          const int32_t r = string(e, at + i * e.string_size);
          if (r != 0) return r;
        }
        break;
      default: {
        const int32_t r = primitive(e, at, n);
        if (r != 0) return r;
        break;
      }
    }
    next_entry(f);
    return 0;
  }

  // The size field must be settled before the next instance starts, because decoding takes that
  // instance's start from the cursor set there.
  int32_t finish(frame& f) {
    if (f.width > 0) {
      const int32_t r = size_field(f);
      if (r != 0) return r;
    }
    if (--f.remaining > 0) {
      f.host += f.d->host_size;
      if (whole_instances && !host_has(f.host, f.d->host_size)) return SCHEMA_ERR_HOST_SPACE;
      if (cursor > wire_size) return SCHEMA_ERR_NET_SPACE;
      f.start = cursor;
      // An own size field moves with each instance; a linked one keeps its single place in the
      // parent.
      if (f.own) f.place = cursor + f.d->size_field_offset;
      f.entry = f.first;
      f.done = f.d->kind == SCHEMA_KIND_STRUCT && f.entry >= f.d->entry_count;
      return 0;
    }
    --depth;
    if (depth > 0) next_entry(stack[depth - 1]);
    return 0;
  }

  // The root has no parent, so its base version is checked by the callers instead of push(). The
  // top frame is looked up anew each round because entry() and finish() may change the depth.
  int32_t run(const schema_struct* d) {
    depth = 1;
    open(stack[0], d, 1, 0, 0, nullptr, 0);
    while (depth > 0) {
      frame& f = stack[depth - 1];
      const int32_t r = f.done ? finish(f) : entry(f);
      if (r != 0) return r;
    }
    return 0;
  }
};

bool usable(const schema_struct* d, const schema_buffer* a, const schema_buffer* b) {
  return d != nullptr && d->kind == SCHEMA_KIND_STRUCT && a != nullptr && b != nullptr &&
         a->data != nullptr && b->data != nullptr && a->size > 0 && b->size > 0;
}

}  // namespace

// On bad arguments wire->size stays as it was, on a version refusal it becomes 0, and otherwise it
// is the cursor, even when the walk failed part-way.
int32_t oracle_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off, bool whole_instances) {
  if (!usable(description, wire, host)) return SCHEMA_ERR_ARGUMENT;
  // Zero means no cut-off, so entries of all versions pass.
  if (cut_off == 0) cut_off = INT32_MAX;
  if (description->base_version > cut_off) {
    wire->size = 0;
    return SCHEMA_ERR_VERSION;
  }
  walk w{true,
         whole_instances,
         static_cast<unsigned char*>(wire->data),
         wire->size,
         0,
         static_cast<unsigned char*>(host->data),
         host->size,
         cut_off,
         {},
         0};
  const int32_t r = w.run(description);
  wire->size = w.cursor;
  return r;
}

// bytes_read may be null; otherwise it is cleared first, so refused arguments report 0. A walk
// that fails part-way reports its cursor and leaves the fields decoded so far in the host buffer.
int32_t oracle_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read,
                      bool whole_instances) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!usable(description, wire, host)) return SCHEMA_ERR_ARGUMENT;
  if (cut_off == 0) cut_off = INT32_MAX;
  if (description->base_version > cut_off) return SCHEMA_ERR_VERSION;
  walk w{false,
         whole_instances,
         static_cast<unsigned char*>(wire->data),
         wire->size,
         0,
         static_cast<unsigned char*>(host->data),
         host->size,
         cut_off,
         {},
         0};
  const int32_t r = w.run(description);
  if (bytes_read != nullptr) *bytes_read = w.cursor;
  return r;
}
