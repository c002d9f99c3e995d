// One encoding or decoding run by the codec or by the plain walk, with what it
// answered, so that the tests and the fuzz target compare the two the same
// way.
#ifndef LINKPROBE_TESTS_SCHEMA_ORACLE_RUNS_H
#define LINKPROBE_TESTS_SCHEMA_ORACLE_RUNS_H

#include <stdint.h>

#include <vector>

#include "codec_oracle.h"
#include "schema/schema.h"

// What one run answered: the result, the bytes written or read, and the wire
// or host bytes afterwards. `input_kept` says the run left its input as it
// was; it is no part of the comparison.
struct answer {
  int32_t rc;
  int32_t size;
  std::vector<uint8_t> bytes;
  bool input_kept;
  bool operator==(const answer& o) const {
    return rc == o.rc && size == o.size && bytes == o.bytes;
  }
};

enum walker { CODEC, PLAIN_WALK, PLAIN_WALK_WHOLE_INSTANCES };

// Encodes `host` into a wire buffer of `capacity` bytes of old contents.
inline answer encoding(walker by, const schema_struct* d, const std::vector<uint8_t>& host,
                       int32_t capacity, int32_t cut_off) {
  answer a{0, capacity, std::vector<uint8_t>(static_cast<size_t>(capacity), 0x5A), true};
  std::vector<uint8_t> in(host);
  schema_buffer h = {in.data(), static_cast<int32_t>(in.size())};
  schema_buffer w = {a.bytes.data(), capacity};
  a.rc = by == CODEC ? schema_encode(d, &w, &h, cut_off)
                     : oracle_encode(d, &w, &h, cut_off, by == PLAIN_WALK_WHOLE_INSTANCES);
  a.size = w.size;
  a.input_kept = in == host;
  return a;
}

// Decodes `wire` into a host buffer of `host_size` bytes of old contents,
// which a decode must leave wherever it stores nothing.
inline answer decoding(walker by, const schema_struct* d, const std::vector<uint8_t>& wire,
                       int32_t host_size, int32_t cut_off) {
  answer a{0, -1, std::vector<uint8_t>(static_cast<size_t>(host_size), 0xEE), true};
  std::vector<uint8_t> in(wire);
  schema_buffer h = {a.bytes.data(), host_size};
  schema_buffer w = {in.empty() ? nullptr : in.data(), static_cast<int32_t>(in.size())};
  a.rc = by == CODEC ? schema_decode_ex(d, &h, &w, cut_off, &a.size)
                     : oracle_decode(d, &h, &w, cut_off, &a.size, by == PLAIN_WALK_WHOLE_INSTANCES);
  a.input_kept = in == wire;
  return a;
}

#endif  // LINKPROBE_TESTS_SCHEMA_ORACLE_RUNS_H
