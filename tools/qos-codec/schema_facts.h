// What the generators of docs/wire.md and of the Wireshark dissector read off
// a schema's descriptions: type names, element widths, the field a selector,
// count or size field stands for, wire sizes. Only the descriptions' model
// fields are read (names, types, widths, capacities, counts, selectors,
// cases, versions, size fields, each field named by its entry), never what
// the codec derives from them.
#ifndef LINKPROBE_TOOLS_QOS_CODEC_SCHEMA_FACTS_H
#define LINKPROBE_TOOLS_QOS_CODEC_SCHEMA_FACTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "schema/schema.h"

namespace schema_facts {

// "smalluint", "int", "uint", "long", "char", "string", or the nested
// struct's or union's name.
const char* type_name(const schema_entry& e);

bool is_integer(schema_type type);
bool is_nested(const schema_entry& e);  // struct or union
// More than one element, or a count field: sent as a run of elements.
bool is_array(const schema_entry& e);
// The entry holding e's count, or null when e has none.
const schema_entry* count_entry(const schema_struct& s, const schema_entry& e);
// The array entry whose count the entry at `index` holds, or null.
const schema_entry* counted_array(const schema_struct& s, int32_t index);

// The field that an entry reference names (an entry of s and, when `member`
// is not -1, that entry's member), or null; and its dotted path ("Head.Cmd"),
// "" for none.
const schema_entry* named_entry(const schema_struct& s, int32_t field, int32_t member);
std::string named_path(const schema_struct& s, int32_t field, int32_t member);
// The fields that union entry e's selector, entry e's size link and s's own
// size field name; "" or null where there is none.
const schema_entry* selector_entry(const schema_struct& s, const schema_entry& e);
std::string selector_path(const schema_struct& s, const schema_entry& e);
std::string size_link_path(const schema_struct& s, const schema_entry& e);
std::string own_size_field(const schema_struct& s);

// Wire bytes of one element of e, or of a whole struct: fewest and most.
struct size_range {
  int64_t low;
  int64_t high;
  bool fixed() const { return low == high; }
};
size_range element_wire_size(const schema_entry& e);
size_range entry_wire_size(const schema_entry& e);
size_range struct_wire_size(const schema_struct& s);

// Every entry of the library whose nested target is `target`, as
// "Struct.Field".
std::vector<std::string> users_of(const schema_library& library, const schema_struct& target);

// The constant named `name`, or null.
const schema_constant* find_constant(const schema_library& library, const char* name);

}  // namespace schema_facts

#endif  // LINKPROBE_TOOLS_QOS_CODEC_SCHEMA_FACTS_H
