// Fuzz target: the codec's fast paths (runs as blocks, flat arrays, leaf
// structs and leaf union alternatives without frames, fixed stretches) must give exactly what
// the plain frame-by-frame walk gives, failures included: the same result
// code, the same number of bytes read or written, and the same host or wire
// bytes. The plain walk runs on a copy of the qos_cs descriptions with every
// fast-path figure cleared.
//
// Input: one byte choosing the outermost struct and the sizes, then the wire
// bytes. Each input is decoded with both description sets into host buffers
// of the chosen size; what decodes is encoded again with both into wire
// buffers of a chosen capacity.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "schema/qos_cs.h"

namespace {

// The qos_cs structs again, with their fast-path figures cleared and every
// reference pointing into the copy.
struct plain_library {
  std::vector<schema_struct> structs;
  std::vector<std::vector<schema_entry>> entries;

  plain_library() : structs(qos_cs.structs, qos_cs.structs + qos_cs.struct_count) {
    entries.resize(structs.size());
    for (size_t i = 0; i < structs.size(); ++i) {
      const schema_struct& original = qos_cs.structs[i];
      entries[i].assign(original.entries, original.entries + original.entry_count);
      for (schema_entry& e : entries[i]) {
        e.run_entries = 1;
        e.run_elements = e.capacity;
        e.flat_unit = 0;
        e.flat_elements = 0;
        e.leaf_frames = 0;
        e.fixed_entries = 0;
        e.fixed_size = 0;
        e.fixed_version = 0;
        e.fixed_host_offset = 0;
        e.fixed_elements = 0;
        e.fixed_wide = 0;
        if (e.target != nullptr) e.target = &structs[static_cast<size_t>(e.target->position)];
      }
      structs[i].entries = entries[i].data();
    }
  }
};

const plain_library& plain() {
  static const plain_library* library = new plain_library;
  return *library;
}

[[noreturn]] void differ(const char* what, const char* name, int32_t fast, int32_t slow) {
  fprintf(stderr, "codec_paths: %s of %s differs: fast path %d, plain walk %d\n", what, name,
          static_cast<int>(fast), static_cast<int>(slow));
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) return 0;
  // Outermost struct: any struct of the library (unions are refused alike).
  const int32_t which = data[0] % qos_cs.struct_count;
  const schema_struct* fast = &qos_cs.structs[which];
  const schema_struct* slow = &plain().structs[static_cast<size_t>(which)];
  // Host buffer: the whole struct, or cut short (bit 5), to reach host-end
  // failures at every kind of field.
  int32_t host_size = fast->host_size;
  if ((data[0] & 0x20) != 0 && size >= 2) host_size = 1 + (data[1] * host_size) / 256;
  const uint8_t* bytes = data + 1;
  const int32_t length = static_cast<int32_t>(size - 1);
  const int32_t cut_off = (data[0] & 0x40) != 0 ? 9 : 0;

  std::vector<uint8_t> host_fast(static_cast<size_t>(host_size), 0);
  std::vector<uint8_t> host_slow(static_cast<size_t>(host_size), 0);
  schema_buffer hf = {host_fast.data(), host_size};
  schema_buffer hs = {host_slow.data(), host_size};
  std::vector<uint8_t> wire(bytes, bytes + length);
  schema_buffer w = {wire.empty() ? nullptr : wire.data(), length};
  int32_t read_fast = -1;
  int32_t read_slow = -1;
  const int32_t rf = schema_decode_ex(fast, &hf, &w, cut_off, &read_fast);
  const int32_t rs = schema_decode_ex(slow, &hs, &w, cut_off, &read_slow);
  if (rf != rs) differ("decode result", fast->name, rf, rs);
  if (read_fast != read_slow) differ("bytes read", fast->name, read_fast, read_slow);
  if (host_fast != host_slow) differ("decoded host bytes", fast->name, 0, 1);
  if (rf != 0) return 0;

  // Encode what decoded, into a capacity that is often too small.
  int32_t capacity = 65536;
  if ((data[0] & 0x80) != 0 && length > 0) capacity = 1 + bytes[length - 1] % (length + 8);
  std::vector<uint8_t> out_fast(static_cast<size_t>(capacity), 0);
  std::vector<uint8_t> out_slow(static_cast<size_t>(capacity), 0);
  schema_buffer of = {out_fast.data(), capacity};
  schema_buffer os = {out_slow.data(), capacity};
  const int32_t ef = schema_encode(fast, &of, &hf, cut_off);
  const int32_t es = schema_encode(slow, &os, &hf, cut_off);
  if (ef != es) differ("encode result", fast->name, ef, es);
  if (of.size != os.size) differ("bytes written", fast->name, of.size, os.size);
  if (out_fast != out_slow) differ("encoded bytes", fast->name, 0, 1);
  return 0;
}
