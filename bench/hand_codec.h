// A hand-written encoder and decoder for exactly the qos_cs packet structs and
// their wire rules: what a code generator emitting one function per struct
// would produce. It keeps every check the wire rules need (room in the wire
// buffer, counts against capacities, string prefixes and terminators, the
// declared head and body sizes) and answers the same result codes as the
// generic codec, so the benchmark compares like with like.
#ifndef LINKPROBE_BENCH_HAND_CODEC_H
#define LINKPROBE_BENCH_HAND_CODEC_H

#include <stdint.h>

#include "schema/qos_cs.h"

// Encodes `pkg` into `wire` (capacity bytes); *written receives the bytes
// written. Answers 0 or a SCHEMA_ERR_* code.
int32_t hand_encode(const QOSCSPkg& pkg, unsigned char* wire, int32_t capacity, int32_t* written);

// Decodes `size` bytes of `wire` into `pkg`, touching only decoded fields.
// Answers 0 or a SCHEMA_ERR_* code.
int32_t hand_decode(QOSCSPkg* pkg, const unsigned char* wire, int32_t size);

#endif  // LINKPROBE_BENCH_HAND_CODEC_H
