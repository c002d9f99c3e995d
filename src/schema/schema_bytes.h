// The codec's byte work: big-endian conversion of single values and of runs
// of them, shared by both directions (texts are in schema_text.h).
#ifndef LINKPROBE_SCHEMA_SCHEMA_BYTES_H
#define LINKPROBE_SCHEMA_SCHEMA_BYTES_H

#include <stdint.h>
#include <string.h>

// The codec's steps are forced inline into the code of a plan: called, they
// would keep the walk state in memory, where every host byte store (through
// a char pointer, which may alias anything) makes it reload.
#define SCHEMA_STEP inline __attribute__((always_inline))

namespace schema_codec {

// memcpy of n > 0 bytes, in a function of its own: where a plan bounds the
// length, compilers would inline the copy as a string instruction, which is
// slower than the library's copy for texts and blobs of a few hundred bytes.
void copy_block(unsigned char* out, const unsigned char* in, size_t n);

// Big-endian wire values to and from host order. The wire bytes are loaded
// whole and swapped on a little-endian host, which compilers turn into single
// instructions and vectorise in element loops.
SCHEMA_STEP uint16_t swap16(uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap16(v);
#endif
}

SCHEMA_STEP uint32_t swap32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap32(v);
#endif
}

SCHEMA_STEP uint32_t load_be16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return swap16(v);
}

SCHEMA_STEP uint32_t load_be32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return swap32(v);
}

SCHEMA_STEP void store_be16(unsigned char* p, uint32_t v) {
  const uint16_t w = swap16(static_cast<uint16_t>(v));
  memcpy(p, &w, sizeof w);
}

SCHEMA_STEP void store_be32(unsigned char* p, uint32_t v) {
  const uint32_t w = swap32(v);
  memcpy(p, &w, sizeof w);
}

#if defined(__SSE2__)
// Sixteen bytes of 2-byte integers (halves) or 4-byte integers (whole) from
// `in` to `out` with the bytes of each swapped: the bytes within each 16-bit
// lane, then for 4-byte integers the two lanes of each. Compiler vectors,
// which SSE2 holds in one register; SSE2 hosts are little-endian.
typedef uint16_t halves16 __attribute__((vector_size(16)));
typedef uint32_t words16 __attribute__((vector_size(16)));

SCHEMA_STEP void swap_block(unsigned char* out, const unsigned char* in, bool whole) {
  halves16 h;
  memcpy(&h, in, sizeof h);
  h = (h << 8) | (h >> 8);
  if (whole) {
    words16 w;
    memcpy(&w, &h, sizeof w);
    w = (w << 16) | (w >> 16);
    memcpy(out, &w, sizeof w);
  } else {
    memcpy(out, &h, sizeof h);
  }
}
#endif

// n elements of `unit` bytes from `in` to `out`, swapping 2- and 4-byte
// integers between host order and big-endian (the swap is its own inverse);
// any other width is copied unchanged. The buffers do not overlap. Where SSE2
// is there, runs of 16 bytes are swapped in one register and the remaining
// elements one by one; only the n elements are read and written.
SCHEMA_STEP void swap_elements(unsigned char* out, const unsigned char* in, int32_t unit,
                               int32_t n) {
  if (unit == 2) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) swap_block(out + 2 * i, in + 2 * i, false);
#endif
    for (; i < n; ++i) {
      uint16_t v;
      memcpy(&v, in + 2 * i, sizeof v);
      store_be16(out + 2 * i, v);
    }
  } else if (unit == 4) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) swap_block(out + 4 * i, in + 4 * i, true);
#endif
    for (; i < n; ++i) {
      uint32_t v;
      memcpy(&v, in + 4 * i, sizeof v);
      store_be32(out + 4 * i, v);
    }
  } else if (n > 0) {
    copy_block(out, in, static_cast<size_t>(n) * static_cast<size_t>(unit));
  }
}

}  // namespace schema_codec

#endif  // LINKPROBE_SCHEMA_SCHEMA_BYTES_H
