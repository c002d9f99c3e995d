// The codec's text work, shared by both directions: finding the terminator of
// a host string and copying a text of known length. On SSE2 hosts both work
// sixteen bytes at a time inline; elsewhere short texts are handled with
// 8-byte words and long ones by the C library.
#ifndef LINKPROBE_SCHEMA_SCHEMA_TEXT_H
#define LINKPROBE_SCHEMA_SCHEMA_TEXT_H

#include <stdint.h>
#include <string.h>

#include "schema/schema_bytes.h"

namespace schema_codec {

#if defined(__SSE2__)
typedef char bytes16 __attribute__((vector_size(16)));

// One bit per byte of the 16 at p, set where the byte is zero: a compare of
// the bytes with zero and its sign bits gathered, two SSE2 instructions.
SCHEMA_STEP uint32_t zero_bytes(const unsigned char* p) {
  bytes16 v;
  memcpy(&v, p, sizeof v);
  const bytes16 zero = {};
  const bytes16 is_zero = reinterpret_cast<bytes16>(v == zero);
  return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(is_zero));
}

SCHEMA_STEP void move16(unsigned char* out, const unsigned char* in) { memcpy(out, in, 16); }

// text_length for size >= 16: 32 bytes a turn, then one block of 16, then
// the last 16 bytes of the buffer, overlapping bytes already searched, whose
// marks for those bytes are shifted out. Only the `size` bytes are read.
SCHEMA_STEP int32_t text_length_blocks(const unsigned char* p, int32_t size) {
  int32_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const uint32_t marks = zero_bytes(p + i) | zero_bytes(p + i + 16) << 16;
    if (marks != 0) return i + __builtin_ctz(marks);
  }
  if (i + 16 <= size) {
    const uint32_t marks = zero_bytes(p + i);
    if (marks != 0) return i + __builtin_ctz(marks);
    i += 16;
  }
  if (i < size) {
    const uint32_t marks = zero_bytes(p + size - 16) >> (16 - (size - i));
    if (marks != 0) return i + __builtin_ctz(marks);
  }
  return -1;
}
#endif

// Where the first NUL of the `size` bytes at p lies, or -1. Without SSE2,
// buffers of up to 32 bytes (addresses, names) are searched inline, eight
// bytes at a time: the lowest marked byte of (v - 0x01..) & ~v & 0x80.. in a
// little-endian load is the first zero byte (marks above it may be false,
// never below); longer ones go to memchr. Only the `size` bytes are read.
SCHEMA_STEP int32_t text_length(const unsigned char* p, int32_t size) {
#if defined(__SSE2__)
  if (size >= 16) return text_length_blocks(p, size);
#else
  if (size > 32) {
    const void* nul = memchr(p, 0, static_cast<size_t>(size));
    return nul == nullptr ? -1 : static_cast<int32_t>(static_cast<const unsigned char*>(nul) - p);
  }
#endif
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

// Copies n bytes, n >= 1, between buffers that do not overlap: inline up to
// a bound, which spares the call and the registers it clobbers, and by
// memcpy past it. Short texts take two overlapping loads and stores of one
// width. With SSE2 the bound is 256 bytes, and texts of 16 bytes or more take
// 16-byte moves, the last one ending at n and overlapping the one before;
// without it the bound is 32 bytes. Exactly the n bytes are read and written.
SCHEMA_STEP void copy_bytes(unsigned char* out, const unsigned char* in, int32_t n) {
#if defined(__SSE2__)
  if (n > 256) {
    copy_block(out, in, static_cast<size_t>(n));
  } else if (n > 32) {
    for (int32_t i = 0; i + 16 < n; i += 16) move16(out + i, in + i);
    move16(out + n - 16, in + n - 16);
  } else if (n >= 16) {
    move16(out, in);
    move16(out + n - 16, in + n - 16);
#else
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
#endif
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

#endif  // LINKPROBE_SCHEMA_SCHEMA_TEXT_H
