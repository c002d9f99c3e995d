// Test helper: fills a host struct at random from its own description, with
// values the encoder accepts.
#ifndef LINKPROBE_TESTS_SCHEMA_RANDOM_FILL_H
#define LINKPROBE_TESTS_SCHEMA_RANDOM_FILL_H

#include <stdint.h>
#include <string.h>

#include "schema/schema.h"

struct lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
};

inline void store_int(unsigned char* at, int32_t width, int32_t value) {
  if (width == 2) {
    const uint16_t v = static_cast<uint16_t>(value);
    memcpy(at, &v, 2);
  } else {
    memcpy(at, &value, 4);
  }
}

// Fills one instance with values the encoder accepts: counts within capacity
// (sometimes negative, which means none), strings terminated, selectors on a
// case (one for all the instances of a union array, as the selector is one
// field). Only elements in use are written; the rest stays zero.
inline void fill(const schema_struct* d, unsigned char* host, lcg& r, int32_t alternative = -1) {
  for (int32_t k = 0; k < d->entry_count; ++k) {
    if (d->kind == SCHEMA_KIND_UNION && k != alternative) continue;
    const schema_entry& e = d->entries[k];
    unsigned char* at = host + e.host_offset;
    int32_t n = e.capacity;
    if (e.count_width > 0) {
      const int32_t pick = r.below(8);
      n = pick == 0 ? e.capacity : pick == 1 ? 0 : r.below(e.capacity + 1);
      int32_t stored = n;
      if (e.count_width == 4 && r.below(10) == 0) {
        stored = -1 - r.below(1000);
        n = 0;
      }
      store_int(host + e.count_offset, e.count_width, stored);
    }
    const int32_t chosen = e.type == SCHEMA_TYPE_UNION ? r.below(e.target->entry_count) : 0;
    if (e.type == SCHEMA_TYPE_UNION) {
      store_int(host + e.selector_offset, e.selector_width, e.target->entries[chosen].case_low);
    }
    for (int32_t i = 0; i < n; ++i, at += e.host_step) {
      switch (e.type) {
        case SCHEMA_TYPE_STRING: {
          const int32_t length = r.below(e.string_size);
          for (int32_t c = 0; c < length; ++c) at[c] = static_cast<unsigned char>(1 + r.below(255));
          at[length] = 0;
          break;
        }
        case SCHEMA_TYPE_STRUCT:
          fill(e.target, at, r);
          break;
        case SCHEMA_TYPE_UNION:
          fill(e.target, at, r, chosen);
          break;
        default:
          for (int32_t b = 0; b < e.unit_size; ++b) at[b] = static_cast<unsigned char>(r.next());
          break;
      }
    }
  }
}

#endif  // LINKPROBE_TESTS_SCHEMA_RANDOM_FILL_H
