// The test oracle: the plain walk of the codec, entry by entry over a stack
// of frames, without plans or fast paths of any kind. It reads only the
// descriptions' model fields, and it makes the codec's safety checks where
// the plain walk would touch memory (a nested instance, a string buffer, a
// count or selector field past the host end; a size field outside the bytes
// written or read). The codec must give exactly its results: the same code,
// the same bytes written or read, the same host or wire bytes.
#ifndef LINKPROBE_TESTS_SCHEMA_CODEC_ORACLE_H
#define LINKPROBE_TESTS_SCHEMA_CODEC_ORACLE_H

#include <stdint.h>

#include "schema/schema.h"

// As schema_encode.
int32_t oracle_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off);

// As schema_decode_ex.
int32_t oracle_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read);

#endif  // LINKPROBE_TESTS_SCHEMA_CODEC_ORACLE_H
