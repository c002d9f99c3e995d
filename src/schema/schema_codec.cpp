// Encoder and decoder (placeholder until the walk lands).
#include "schema/schema.h"

int32_t schema_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off) {
  (void)description;
  (void)wire;
  (void)host;
  (void)cut_off;
  return SCHEMA_ERR_ARGUMENT;
}

int32_t schema_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off) {
  return schema_decode_ex(description, host, wire, cut_off, nullptr);
}

int32_t schema_decode_ex(const schema_struct* description, schema_buffer* host,
                         const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read) {
  (void)description;
  (void)host;
  (void)wire;
  (void)cut_off;
  if (bytes_read != nullptr) *bytes_read = 0;
  return SCHEMA_ERR_ARGUMENT;
}
