// The codec's public calls: the arguments checked, then the walk of the
// outermost struct (schema_exec.h) in the direction asked for.
#include <string.h>

#include "schema/schema.h"
#include "schema/schema_exec.h"

namespace {

bool usable(const schema_struct* description, const schema_buffer* a, const schema_buffer* b) {
  return description != nullptr && description->kind == SCHEMA_KIND_STRUCT && a != nullptr &&
         b != nullptr && a->data != nullptr && b->data != nullptr && a->size > 0 && b->size > 0;
}

// The walk of `description` between the two buffers.
template <class D>
schema_codec::outcome walk(const schema_struct* description, const schema_buffer* wire,
                           const schema_buffer* host, int32_t cut_off) {
  return schema_codec::walk<D>(description, static_cast<unsigned char*>(wire->data), wire->size,
                               static_cast<unsigned char*>(host->data), host->size, cut_off);
}

}  // namespace

void schema_codec::copy_block(unsigned char* out, const unsigned char* in, size_t n) {
  memcpy(out, in, n);
}

int32_t schema_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off) {
  if (!usable(description, wire, host)) return SCHEMA_ERR_ARGUMENT;
  if (cut_off == 0) cut_off = INT32_MAX;
  if (description->base_version > cut_off) {
    wire->size = 0;
    return SCHEMA_ERR_VERSION;
  }
  // The host struct is only read: the encoder's byte work never writes it.
  const schema_codec::outcome o = walk<schema_codec::encoder>(description, wire, host, cut_off);
  wire->size = o.cursor;
  return o.result;
}

int32_t schema_decode_ex(const schema_struct* description, schema_buffer* host,
                         const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!usable(description, wire, host)) return SCHEMA_ERR_ARGUMENT;
  if (cut_off == 0) cut_off = INT32_MAX;
  if (description->base_version > cut_off) return SCHEMA_ERR_VERSION;
  // The wire bytes are only read: the decoder's byte work never writes them.
  const schema_codec::outcome o = walk<schema_codec::decoder>(description, wire, host, cut_off);
  if (bytes_read != nullptr) *bytes_read = o.cursor;
  return o.result;
}

int32_t schema_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off) {
  return schema_decode_ex(description, host, wire, cut_off, nullptr);
}
