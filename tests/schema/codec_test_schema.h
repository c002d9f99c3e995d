// A test schema that reaches every kind of plan operation, compiled like the
// library's: 16-bit runs longer than 4 and runs of more fields than one
// operation holds, counted arrays of integers, chars and strings, fixed
// arrays of strings, nested structs with their own size field (alone, in an
// array, as a union alternative, and one that places it beyond the bytes
// written when its array is short) or with a 4-byte size link, arrays of flat
// structs,
// a union array, a dense union with a counted alternative and one above the
// cut-off, a union with gaps and ranges, entries and a struct above the base
// version, and a chain of structs that reaches the depth limit exactly (and
// one struct that would go past it, which has no compiled code).
//
// runtime_copy gives the same descriptions as a program would copy them at
// run time: every reference into the copy, the plan pointers of the
// originals kept (the codec must not run an original's code for a copy).
#ifndef LINKPROBE_TESTS_SCHEMA_CODEC_TEST_SCHEMA_H
#define LINKPROBE_TESTS_SCHEMA_CODEC_TEST_SCHEMA_H

#include <stdint.h>

#include <vector>

#include "schema/schema.h"

// The test schema's structs; the first is TRoot, which holds all the others.
extern const schema_struct* const codec_test_structs;
extern const int32_t codec_test_struct_count;

struct runtime_copy {
  std::vector<schema_struct> structs;
  std::vector<std::vector<schema_entry>> entries;
  runtime_copy(const schema_struct* list, int32_t count);
};

#endif  // LINKPROBE_TESTS_SCHEMA_CODEC_TEST_SCHEMA_H
