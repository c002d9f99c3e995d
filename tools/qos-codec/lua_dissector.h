// A Wireshark dissector in Lua, written from the codec's own tables: one
// protocol field per struct field, the tables as Lua data, and one walker
// that reads a datagram by the codec's rules (counts, strings, selectors,
// size fields, the version cut-off) and names every fault the codec would
// refuse the datagram for, without ever reading past its end.
#ifndef LINKPROBE_TOOLS_QOS_CODEC_LUA_DISSECTOR_H
#define LINKPROBE_TOOLS_QOS_CODEC_LUA_DISSECTOR_H

#include <string>

#include "schema/schema.h"

struct dissector_layout {
  const char* packet;          // the datagram's struct
  const char* head;            // its head, decoded alone first
  const char* cut_off_field;   // the head field that carries the sender's version
  const char* magic_field;     // the head field that the heuristic checks ...
  const char* magic_constant;  // ... against this constant
  const char* flags_field;     // fields of this name are bit sets ...
  const char* flags_prefix;    // ... whose bits are the constants named with this prefix
  int default_port;            // the UDP port preference's default
};

// The dissector's source, or false with *error set when the tables lack a
// struct, field or constant that `layout` names.
bool lua_dissector(const schema_library& library, const dissector_layout& layout, std::string* out,
                   std::string* error);

#endif  // LINKPROBE_TOOLS_QOS_CODEC_LUA_DISSECTOR_H
