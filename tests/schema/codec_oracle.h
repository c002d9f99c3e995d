// The test oracle: the plain walk of the wire rules, entry by entry over a
// stack of frames, without plans or fast paths of any kind. It reads only
// the descriptions' model fields. Like the plain walk it checks the host
// buffer for each field it reads or writes (a run of elements, a string
// buffer, a count or selector field) and the wire bytes for each size field.
//
// The codec is stricter in one place: it refuses a nested struct or union
// instance that does not lie whole in the host buffer, where the plain walk
// goes in and fails only at the first field past the host end, or succeeds
// when the fields in use all fit. `whole_instances` adds that rule; with it
// the codec must give exactly the oracle's results (the same code, the same
// bytes written or read, the same host or wire bytes), and without it the
// two may differ only where the rule refuses with SCHEMA_ERR_HOST_SPACE.
#ifndef LINKPROBE_TESTS_SCHEMA_CODEC_ORACLE_H
#define LINKPROBE_TESTS_SCHEMA_CODEC_ORACLE_H

#include <stdint.h>

#include "schema/schema.h"

// As schema_encode.
int32_t oracle_encode(const schema_struct* description, schema_buffer* wire,
                      const schema_buffer* host, int32_t cut_off, bool whole_instances);

// As schema_decode_ex.
int32_t oracle_decode(const schema_struct* description, schema_buffer* host,
                      const schema_buffer* wire, int32_t cut_off, int32_t* bytes_read,
                      bool whole_instances);

#endif  // LINKPROBE_TESTS_SCHEMA_CODEC_ORACLE_H
