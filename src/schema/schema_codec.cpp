// The codec's public calls: the arguments checked, then the walk of the
// outermost struct (schema_exec.h) in the direction asked for.
#include <string.h>

#include "schema/schema.h"
#include "schema/schema_exec.h"

void schema_codec::copy_block(unsigned char* out, const unsigned char* in, size_t n) {
  memcpy(out, in, n);
}

// A library struct goes to its own compiled call, which checks the rest of
// the arguments against constants; any other description is checked here and
// interpreted.
int32_t schema_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off) {
  if (description == nullptr) return SCHEMA_ERR_ARGUMENT;
  const schema_plan* const p = description->plan;
  if (p != nullptr && p->owner == description && p->encode != nullptr) {
    return p->encode(description, wire, host, cut_off);
  }
  return schema_codec::encode_call<schema_codec::described>(description, wire, host, cut_off);
}

int32_t schema_decode_ex(const schema_struct* description, schema_buffer* host,
                         const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (description == nullptr) return SCHEMA_ERR_ARGUMENT;
  const schema_plan* const p = description->plan;
  if (p != nullptr && p->owner == description && p->decode != nullptr) {
    return p->decode(description, host, wire, cut_off, bytes_read);
  }
  return schema_codec::decode_call<schema_codec::described>(description, host, wire, cut_off,
                                                            bytes_read);
}

int32_t schema_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off) {
  return schema_decode_ex(description, host, wire, cut_off, nullptr);
}
