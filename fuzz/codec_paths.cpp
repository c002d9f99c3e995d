// Fuzz target: the codec's plans must give exactly what the plain walk (the
// oracle of tests/schema) gives, failures included: the same result code, the
// same number of bytes read or written, the same host or wire bytes. Both
// ways a plan runs are compared: the compiled code of a library's structs
// (a host buffer that holds the whole struct) and the interpreter (a host
// buffer cut short, or a description copied at run time without plans). The
// descriptions are qos_cs and a test schema that reaches every kind of
// operation.
//
// Input: a flags byte, a struct index, a size byte, then the payload.
//   flags bits 0-1  0 qos_cs, 1 qos_cs copied at run time, 2 the test schema,
//                   3 the test schema copied at run time
//         bits 2-4  the cut-off: 0, 9, 10, 11, 12, 0, 10, 0
//         bit 5     a host buffer cut short (the size byte says how short)
//         bit 6     a wire buffer for the encoding that is often too small
//         bit 7     the payload is a host struct to encode, not wire bytes
// Wire bytes are decoded by both into host buffers of the same old contents,
// and what either host then holds is encoded by both.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../tests/schema/codec_oracle.h"
#include "../tests/schema/codec_test_schema.h"
#include "schema/qos_cs.h"

namespace {

struct description_set {
  const schema_struct* structs;
  int32_t count;
};

description_set set_of(int which) {
  static const runtime_copy* qos = new runtime_copy(qos_cs.structs, qos_cs.struct_count);
  static const runtime_copy* test = new runtime_copy(codec_test_structs, codec_test_struct_count);
  switch (which) {
    case 0:
      return {qos_cs.structs, qos_cs.struct_count};
    case 1:
      return {qos->structs.data(), qos_cs.struct_count};
    case 2:
      return {codec_test_structs, codec_test_struct_count};
    default:
      return {test->structs.data(), codec_test_struct_count};
  }
}

[[noreturn]] void differ(const char* what, const schema_struct* d, int32_t plan, int32_t oracle) {
  fprintf(stderr, "codec_paths: %s of %s differs: plan %d, plain walk %d\n", what, d->name,
          static_cast<int>(plan), static_cast<int>(oracle));
  abort();
}

void compare_encode(const schema_struct* d, const std::vector<uint8_t>& host, int32_t capacity,
                    int32_t cut_off) {
  std::vector<uint8_t> by_plan(static_cast<size_t>(capacity), 0x5A);
  std::vector<uint8_t> by_oracle(static_cast<size_t>(capacity), 0x5A);
  std::vector<uint8_t> in(host);
  schema_buffer h = {in.data(), static_cast<int32_t>(in.size())};
  schema_buffer p = {by_plan.data(), capacity};
  schema_buffer o = {by_oracle.data(), capacity};
  const int32_t rp = schema_encode(d, &p, &h, cut_off);
  const int32_t ro = oracle_encode(d, &o, &h, cut_off);
  if (rp != ro) differ("encode result", d, rp, ro);
  if (p.size != o.size) differ("bytes written", d, p.size, o.size);
  if (by_plan != by_oracle) differ("encoded bytes", d, 0, 1);
  if (in != host) differ("host struct after encoding", d, 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 0x7FFFFFFF) return 0;
  const description_set set = set_of(data[0] & 3);
  const schema_struct* d = &set.structs[data[1] % set.count];
  static const int32_t cut_offs[8] = {0, 9, 10, 11, 12, 0, 10, 0};
  const int32_t cut_off = cut_offs[(data[0] >> 2) & 7];
  int32_t host_size = d->host_size;
  if ((data[0] & 0x20) != 0) host_size = 1 + (data[2] * host_size) / 256;
  const uint8_t* payload = data + 3;
  const int32_t length = static_cast<int32_t>(size - 3);
  int32_t capacity = 65536;
  if ((data[0] & 0x40) != 0) capacity = 1 + data[2] % (length + 16);

  if ((data[0] & 0x80) != 0) {
    std::vector<uint8_t> host(static_cast<size_t>(host_size), 0);
    memcpy(host.data(), payload, static_cast<size_t>(length < host_size ? length : host_size));
    compare_encode(d, host, capacity, cut_off);
    return 0;
  }

  // Old contents that a decode must leave wherever it stores nothing.
  std::vector<uint8_t> by_plan(static_cast<size_t>(host_size), 0xEE);
  std::vector<uint8_t> by_oracle(static_cast<size_t>(host_size), 0xEE);
  schema_buffer p = {by_plan.data(), host_size};
  schema_buffer o = {by_oracle.data(), host_size};
  std::vector<uint8_t> wire(payload, payload + length);
  schema_buffer w = {wire.empty() ? nullptr : wire.data(), length};
  int32_t read_plan = -1;
  int32_t read_oracle = -1;
  const int32_t rp = schema_decode_ex(d, &p, &w, cut_off, &read_plan);
  const int32_t ro = oracle_decode(d, &o, &w, cut_off, &read_oracle);
  if (rp != ro) differ("decode result", d, rp, ro);
  if (read_plan != read_oracle) differ("bytes read", d, read_plan, read_oracle);
  if (by_plan != by_oracle) differ("decoded host bytes", d, 0, 1);
  if (wire != std::vector<uint8_t>(payload, payload + length))
    differ("wire after decoding", d, 0, 1);
  compare_encode(d, by_plan, capacity, cut_off);
  return 0;
}
