// docs/wire.md, written from the codec's own tables: the encoding rules, the
// packet head, every constant, struct and union with its fields, and one
// worked datagram that the codec itself encodes.
#ifndef LINKPROBE_TOOLS_QOS_CODEC_WIRE_DOC_H
#define LINKPROBE_TOOLS_QOS_CODEC_WIRE_DOC_H

#include <string>

#include "schema/schema.h"

// The whole document for the library, whose datagram is the struct `packet`
// with the head `head`. Fails (false, with *error set) only when the worked
// datagram cannot be encoded or its fields do not add up to its bytes.
bool wire_markdown(const schema_library& library, const char* packet, const char* head,
                   std::string* out, std::string* error);

#endif  // LINKPROBE_TOOLS_QOS_CODEC_WIRE_DOC_H
