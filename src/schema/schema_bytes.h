// The codec's byte work: big-endian conversion and the inline copy of short
// texts, shared by both directions (and by the benchmark's hand-written
// coder, which must copy texts the same way to be a fair floor).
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

// Where the first NUL of the `size` bytes at p lies, or -1. Buffers of up to
// 32 bytes (addresses, names) are searched inline, eight bytes at a time:
// the lowest marked byte of (v - 0x01..) & ~v & 0x80.. in a little-endian
// load is the first zero byte (marks above it may be false, never below).
// Longer ones go to memchr. Only the `size` bytes are read.
SCHEMA_STEP int32_t text_length(const unsigned char* p, int32_t size) {
  if (size > 32) {
    const void* nul = memchr(p, 0, static_cast<size_t>(size));
    return nul == nullptr ? -1 : static_cast<int32_t>(static_cast<const unsigned char*>(nul) - p);
  }
  int32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v;
    memcpy(&v, p + i, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    const uint64_t marks = (v - 0x0101010101010101u) & ~v & 0x8080808080808080u;
    if (marks != 0) return i + __builtin_ctzll(marks) / 8;
  }
  for (; i < size; ++i) {
    if (p[i] == 0) return i;
  }
  return -1;
}

// n elements of `unit` bytes from `in` to `out`, swapping 2- and 4-byte
// integers between host order and big-endian (the swap is its own inverse);
// any other width is copied unchanged. The buffers do not overlap.
SCHEMA_STEP void swap_elements(unsigned char* out, const unsigned char* in, int32_t unit,
                               int32_t n) {
  if (unit == 2) {
    for (int32_t i = 0; i < n; ++i) {
      uint16_t v;
      memcpy(&v, in + 2 * i, sizeof v);
      store_be16(out + 2 * i, v);
    }
  } else if (unit == 4) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t v;
      memcpy(&v, in + 4 * i, sizeof v);
      store_be32(out + 4 * i, v);
    }
  } else if (n > 0) {
    copy_block(out, in, static_cast<size_t>(n) * static_cast<size_t>(unit));
  }
}

// Copies n bytes, n >= 1, between buffers that do not overlap. Texts of up to
// 32 bytes (addresses, names) are copied inline by two overlapping loads and
// stores of one width, which spares the call and the registers it clobbers;
// longer ones go to memcpy. Exactly the n bytes are read and written.
SCHEMA_STEP void copy_bytes(unsigned char* out, const unsigned char* in, int32_t n) {
  if (n > 32) {
    copy_block(out, in, static_cast<size_t>(n));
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

}  // namespace schema_codec

#endif  // LINKPROBE_SCHEMA_SCHEMA_BYTES_H
