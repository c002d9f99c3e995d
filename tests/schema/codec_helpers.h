// Test helper: calls into the codec with vectors, guarding the bytes past the
// wire capacity so that a write beyond it is seen even where no sanitizer is.
#ifndef LINKPROBE_TESTS_SCHEMA_CODEC_HELPERS_H
#define LINKPROBE_TESTS_SCHEMA_CODEC_HELPERS_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "schema/qos_cs.h"

inline const schema_struct* qos(const char* name) {
  const schema_struct* s = schema_find_struct(&qos_cs, name);
  EXPECT_NE(s, nullptr) << name;
  return s;
}

struct encoded {
  int32_t rc;
  int32_t size;  // the size the encoder reported
  std::vector<uint8_t> bytes;
};

constexpr uint8_t kCanary = 0xA5;
constexpr int32_t kGuard = 64;

inline encoded encode_as(const schema_struct* d, const void* host, int32_t host_size,
                         int32_t capacity = 65536, int32_t cut_off = 0) {
  std::vector<uint8_t> out(static_cast<size_t>(capacity + kGuard), kCanary);
  schema_buffer wire = {out.data(), capacity};
  schema_buffer in = {const_cast<void*>(host), host_size};
  encoded e;
  e.rc = schema_encode(d, &wire, &in, cut_off);
  e.size = wire.size;
  for (int32_t i = capacity; i < capacity + kGuard; ++i) {
    EXPECT_EQ(out[static_cast<size_t>(i)], kCanary) << "written past the wire capacity at " << i;
  }
  if (wire.size >= 0 && wire.size <= capacity) out.resize(static_cast<size_t>(wire.size));
  e.bytes = out;
  return e;
}

inline encoded encode_pkg(const QOSCSPkg& pkg, int32_t capacity = 65536, int32_t cut_off = 0) {
  return encode_as(qos("QOSCSPkg"), &pkg, sizeof pkg, capacity, cut_off);
}

inline int32_t decode_as(const schema_struct* d, void* host, int32_t host_size,
                         const std::vector<uint8_t>& bytes, int32_t cut_off = 0,
                         int32_t* read = nullptr) {
  schema_buffer out = {host, host_size};
  schema_buffer wire = {const_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())};
  int32_t ignored = 0;
  return schema_decode_ex(d, &out, &wire, cut_off, read != nullptr ? read : &ignored);
}

// The two passes of the probe engine: the head alone with no cut-off, then
// the whole packet with the received ProtoVer as cut-off.
inline int32_t decode_packet(QOSCSPkg& pkg, const std::vector<uint8_t>& bytes,
                             int32_t* read = nullptr) {
  int32_t r = decode_as(qos("QOSCSPkgHead"), &pkg, sizeof pkg, bytes, 0, read);
  if (r != 0) return r;
  return decode_as(qos("QOSCSPkg"), &pkg, sizeof pkg, bytes, pkg.Head.ProtoVer, read);
}

#endif  // LINKPROBE_TESTS_SCHEMA_CODEC_HELPERS_H
