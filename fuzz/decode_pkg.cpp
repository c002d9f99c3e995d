// Fuzz target: arbitrary bytes decoded as a QOSCSPkg the way the probe engine
// decodes a datagram (the head alone with no cut-off, then the whole packet
// with the received ProtoVer as cut-off). A packet that decodes is encoded
// again and decoded again, and both decodes must agree on every host field
// but HeadLen and BodyLen (which the encoder sets to the real sizes), with
// strings compared up to their first NUL. Both decodes start from zeroed
// structs; the re-encoding buffer leaves room for growth (a HeadLen below 16
// re-encodes larger). Any disagreement aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "schema/qos_cs.h"

namespace {

const schema_struct* head_description() {
  static const schema_struct* d = schema_find_struct(&qos_cs, "QOSCSPkgHead");
  return d;
}

const schema_struct* pkg_description() {
  static const schema_struct* d = schema_find_struct(&qos_cs, "QOSCSPkg");
  return d;
}

int32_t decode_two_passes(QOSCSPkg* pkg, const uint8_t* data, size_t size) {
  schema_buffer host = {pkg, static_cast<int32_t>(sizeof *pkg)};
  schema_buffer wire = {const_cast<uint8_t*>(data), static_cast<int32_t>(size)};
  int32_t r = schema_decode(head_description(), &host, &wire, 0);
  if (r != 0) return r;
  return schema_decode(pkg_description(), &host, &wire, pkg->Head.ProtoVer);
}

[[noreturn]] void mismatch(const char* struct_name, const char* field) {
  fprintf(stderr, "decode_pkg: %s.%s differs after encode and decode\n", struct_name, field);
  abort();
}

int32_t read_field(const unsigned char* at, int32_t width) {
  if (width == 2) {
    uint16_t v;
    memcpy(&v, at, sizeof v);
    return v;
  }
  int32_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

bool is_size_field(const schema_struct* d, const schema_entry& e) {
  return d == head_description() &&
         (strcmp(e.name, "HeadLen") == 0 || strcmp(e.name, "BodyLen") == 0);
}

// Compares the fields in use of one instance, guided by its description.
void compare(const schema_struct* d, const unsigned char* a, const unsigned char* b, int alt) {
  for (int32_t k = 0; k < d->entry_count; ++k) {
    if (d->kind == SCHEMA_KIND_UNION && k != alt) continue;
    const schema_entry& e = d->entries[k];
    if (is_size_field(d, e)) continue;
    int32_t n = e.capacity;
    if (e.count_width > 0) n = read_field(a + e.count_offset, e.count_width);
    if (n > e.capacity) mismatch(d->name, e.name);  // a decode accepted too many
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char* x = a + e.host_offset + i * e.host_step;
      const unsigned char* y = b + e.host_offset + i * e.host_step;
      switch (e.type) {
        case SCHEMA_TYPE_STRING:
          if (strncmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y),
                      static_cast<size_t>(e.string_size)) != 0) {
            mismatch(d->name, e.name);
          }
          break;
        case SCHEMA_TYPE_STRUCT:
          compare(e.target, x, y, -1);
          break;
        case SCHEMA_TYPE_UNION: {
          const int32_t chosen =
              schema_select_member(e.target, read_field(a + e.selector_offset, e.selector_width));
          if (chosen != SCHEMA_NO_MEMBER) compare(e.target, x, y, chosen);
          break;
        }
        default:
          if (memcmp(x, y, static_cast<size_t>(e.unit_size)) != 0) mismatch(d->name, e.name);
          break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  std::unique_ptr<QOSCSPkg> first(new QOSCSPkg);
  memset(first.get(), 0, sizeof *first);
  if (decode_two_passes(first.get(), data, size) != 0) return 0;

  // The largest encoding of a QOSCSPkg is about 20.5 KB; twice the host size
  // leaves room for it.
  std::vector<uint8_t> bytes(2 * sizeof(QOSCSPkg));
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  schema_buffer host = {first.get(), static_cast<int32_t>(sizeof *first)};
  const int32_t encoded = schema_encode(pkg_description(), &wire, &host, 0);
  if (encoded != 0) {
    fprintf(stderr, "decode_pkg: a decoded packet does not encode: %s\n",
            schema_error_name(encoded));
    abort();
  }

  std::unique_ptr<QOSCSPkg> second(new QOSCSPkg);
  memset(second.get(), 0, sizeof *second);
  const int32_t again =
      decode_two_passes(second.get(), bytes.data(), static_cast<size_t>(wire.size));
  if (again != 0) {
    fprintf(stderr, "decode_pkg: a re-encoded packet does not decode: %s\n",
            schema_error_name(again));
    abort();
  }
  if (second->Head.HeadLen != 16) mismatch("QOSCSPkgHead", "HeadLen");
  compare(pkg_description(), reinterpret_cast<const unsigned char*>(first.get()),
          reinterpret_cast<const unsigned char*>(second.get()), -1);
  return 0;
}
