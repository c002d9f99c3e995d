// Fuzz target: the codec's plans must give what the plain walk (the oracle
// of tests/schema) gives, failures included: the same result code, the same
// number of bytes read or written, the same host or wire bytes. Where a host
// buffer is cut short the codec may refuse a nested instance that does not
// lie whole in it, which the plain walk does not: there it must fail with
// SCHEMA_ERR_HOST_SPACE exactly as the plain walk with that rule added. Both
// ways a plan runs are compared: the compiled code of the structs walks
// start from (a host buffer that holds the whole struct) and the
// interpreter (every other struct, a host buffer cut short, or a
// description copied at run time without plans). The descriptions are
// qos_cs and a test schema that reaches every kind of operation.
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
#include "../tests/schema/oracle_runs.h"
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

// The codec against the plain walk, and where they part, against the plain
// walk with the codec's whole-instance rule.
void compare(const char* what, const schema_struct* d, const answer& codec, const answer& plain,
             const answer& whole, bool host_cut_short) {
  if (!codec.input_kept) differ("input after the codec's walk", d, 0, 1);
  if (!plain.input_kept || !whole.input_kept) differ("input after the plain walk", d, 1, 0);
  if (codec == plain) return;
  const answer& oracle = host_cut_short && codec.rc == SCHEMA_ERR_HOST_SPACE ? whole : plain;
  if (codec.rc != oracle.rc) differ(what, d, codec.rc, oracle.rc);
  if (codec.size != oracle.size) differ("bytes written or read", d, codec.size, oracle.size);
  if (codec.bytes != oracle.bytes) differ("bytes after the walk", d, 0, 1);
}

void compare_encode(const schema_struct* d, const std::vector<uint8_t>& host, int32_t capacity,
                    int32_t cut_off) {
  compare("encode result", d, encoding(CODEC, d, host, capacity, cut_off),
          encoding(PLAIN_WALK, d, host, capacity, cut_off),
          encoding(PLAIN_WALK_WHOLE_INSTANCES, d, host, capacity, cut_off),
          static_cast<int32_t>(host.size()) < d->host_size);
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

  const std::vector<uint8_t> wire(payload, payload + length);
  const answer codec = decoding(CODEC, d, wire, host_size, cut_off);
  compare("decode result", d, codec, decoding(PLAIN_WALK, d, wire, host_size, cut_off),
          decoding(PLAIN_WALK_WHOLE_INSTANCES, d, wire, host_size, cut_off),
          host_size < d->host_size);
  compare_encode(d, codec.bytes, capacity, cut_off);
  return 0;
}
