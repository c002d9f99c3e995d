// The schema model: read-only descriptions of host structs and unions, field by
// field, and the generic codec that walks them to turn a host struct into
// network bytes (schema_encode) and back (schema_decode).
//
// Descriptions are constant data stored ready to use: every entry carries its
// host offset, its element step, the host offset and width of its count field
// and of its selector, and a direct reference to its nested description. What
// the codec does with them is derived in one place, a plan per struct
// (schema_plan.h), compiled into code for the structs that walks start from
// and interpreted for the rest.
//
// Wire rules: integers big-endian in their own width, char bytes unchanged,
// arrays only with their elements in use, strings as a 4-byte big-endian
// length (terminating NUL included) and the bytes, nested structs in place, a
// union as its chosen alternative only. No padding, tags or names.
#ifndef LINKPROBE_SCHEMA_SCHEMA_H
#define LINKPROBE_SCHEMA_SCHEMA_H

#include <stdint.h>

// ---- results -------------------------------------------------------------------
// 0 is success; every failure is one of these negative codes.
constexpr int32_t SCHEMA_ERR_VERSION = static_cast<int32_t>(0x82010401u);
constexpr int32_t SCHEMA_ERR_NET_SPACE = static_cast<int32_t>(0x82010402u);
constexpr int32_t SCHEMA_ERR_COUNT = static_cast<int32_t>(0x82010403u);
constexpr int32_t SCHEMA_ERR_DEPTH = static_cast<int32_t>(0x82010404u);
constexpr int32_t SCHEMA_ERR_STRING = static_cast<int32_t>(0x82010406u);
constexpr int32_t SCHEMA_ERR_HOST_SPACE = static_cast<int32_t>(0x82010407u);
constexpr int32_t SCHEMA_ERR_ARGUMENT = static_cast<int32_t>(0x82010464u);

// Most frames one walk may hold: the outermost struct counts as the first.
constexpr int32_t SCHEMA_MAX_DEPTH = 32;

// Returned by schema_select_member when no alternative matches.
constexpr int32_t SCHEMA_NO_MEMBER = -1;

// ---- model ---------------------------------------------------------------------
enum schema_kind : int32_t {
  SCHEMA_KIND_STRUCT = 0,  // all entries, in order
  SCHEMA_KIND_UNION = 1,   // exactly one entry, chosen by a selector
};

enum schema_type : int32_t {
  SCHEMA_TYPE_SMALLUINT = 0,  // 2-byte unsigned
  SCHEMA_TYPE_INT = 1,        // 4-byte signed
  SCHEMA_TYPE_UINT = 2,       // 4-byte unsigned
  SCHEMA_TYPE_LONG = 3,       // 4-byte signed
  SCHEMA_TYPE_CHAR = 4,       // 1 byte, copied unchanged
  SCHEMA_TYPE_STRING = 5,     // NUL-terminated text in a fixed buffer
  SCHEMA_TYPE_STRUCT = 6,     // nested struct
  SCHEMA_TYPE_UNION = 7,      // nested union
};
constexpr int32_t SCHEMA_TYPE_COUNT = 8;

struct schema_constant {
  const char* name;
  int32_t value;
  const char* description;  // documentation only; may be null
};

struct schema_struct;
struct schema_plan;

// One field of a struct, or one alternative of a union. Attributes that do not
// apply to an entry's type are 0 or null.
struct schema_entry {
  const char* name;
  schema_type type;
  int32_t version;
  int32_t host_offset;  // in the enclosing host struct; 0 for union alternatives
  int32_t unit_size;    // primitives: 1, 2 or 4, equal in host and on the wire
  int32_t host_step;    // host bytes of one element: unit_size, string_size or the
                        // target's host_size
  int32_t capacity;     // elements the host field holds; at least 1
  const schema_constant* capacity_constant;  // arrays only

  // Variable length: the earlier integer entry holding the number of elements
  // in use (index in the same struct, -1 for none), with its host offset in the
  // enclosing struct and its width (2 read as unsigned, 4 as signed).
  int32_t count_field;
  int32_t count_offset;
  int32_t count_width;

  // Strings.
  int32_t string_size;  // host buffer bytes, NUL included
  const schema_constant* string_size_constant;
  int32_t prefix_width;  // 4

  // Nested struct or union.
  const schema_struct* target;
  // The field that receives this entry's encoded size (width 0: none), and
  // a union's selector (width 2 read as unsigned, 4 as signed), each named
  // as a count field is: an earlier entry of the same struct (index) and,
  // when that entry is a nested struct, the integer entry inside it (index;
  // -1: the entry itself). With each, the place the codec uses: the size
  // field's wire offset from the start of the enclosing struct's encoding,
  // the selector's host offset in the enclosing host struct. A table finds
  // both by name and checks them when it is built (schema_table.h).
  int32_t size_link_field;
  int32_t size_link_member;
  int32_t size_link_width;
  int32_t size_link_offset;
  int32_t selector_field;
  int32_t selector_member;
  int32_t selector_width;
  int32_t selector_offset;

  // Alternatives of a union: the selector values that choose this one.
  int32_t case_low;
  int32_t case_high;
  const schema_constant* case_constant;

  const char* description;  // documentation only; may be null
};

struct schema_struct {
  const char* name;
  schema_kind kind;
  int32_t base_version;
  int32_t host_size;
  const schema_entry* entries;
  int32_t entry_count;
  int32_t size_field_width;   // 0 or 2: a field that receives the struct's own
  int32_t size_field_offset;  // encoded size, from the start of its encoding
  int32_t position;           // in the library's struct list
  const char* description;    // documentation only; may be null
  // Derived when the library is built, for the structs that walks start
  // from: what walking this struct does, as code compiled from its plan (see
  // schema_plan.h). Null for the library's other structs and in a
  // description made at run time, whose plan the codec derives as it walks;
  // a copy of a library's description keeps the pointer, but the code
  // belongs to the original only, and the copy is walked like one made at
  // run time.
  const schema_plan* plan = nullptr;
  // The entry that is the own size field, when a table names it (as a count
  // field is named); -1 in a description that gives only its offset.
  int32_t size_field = -1;
};

struct schema_name_index {
  const char* name;
  int32_t position;
};

struct schema_library {
  const char* name;
  int32_t version;
  const schema_constant* constants;
  int32_t constant_count;
  const schema_struct* structs;  // in library order
  int32_t struct_count;
  const schema_name_index* name_index;  // struct_count pairs, sorted by byte value
};

// A byte buffer: its address and its size in bytes.
struct schema_buffer {
  void* data;
  int32_t size;
};

// ---- lookup ----------------------------------------------------------------------
// The struct or union named `name` (exact bytes), or null. Null library or name
// gives null.
[[nodiscard]] const schema_struct* schema_find_struct(const schema_library* library,
                                                      const char* name);

// Index of the union alternative whose case range holds `value`, or
// SCHEMA_NO_MEMBER (also for a null or non-union description).
[[nodiscard]] int32_t schema_select_member(const schema_struct* union_description, int32_t value);

// ---- codec -----------------------------------------------------------------------
// Encodes the host struct `host` (read only) into `wire`. On entry wire->size
// is the capacity; on return it is the number of bytes written: the whole
// encoding on success, the bytes before the failing field on most failures, 0
// for SCHEMA_ERR_VERSION on the outermost struct, unchanged for
// SCHEMA_ERR_ARGUMENT. cut_off: highest schema version encoded, 0 = no limit.
[[nodiscard]] int32_t schema_encode(const schema_struct* description, schema_buffer* wire,
                                    const schema_buffer* host, int32_t cut_off);

// Decodes the bytes of `wire` (read only) into the host struct `host`. Only
// decoded fields are written; after a failure the fields before the failing one
// hold their decoded values and every other byte keeps its old contents.
// cut_off: highest schema version decoded, 0 = no limit.
[[nodiscard]] int32_t schema_decode(const schema_struct* description, schema_buffer* host,
                                    const schema_buffer* wire, int32_t cut_off);

// As schema_decode, and also reports in *bytes_read (when not null) how many
// wire bytes had been read: up to the failing field on failure, to the end of
// the outermost struct's encoding on success. For diagnostics.
[[nodiscard]] int32_t schema_decode_ex(const schema_struct* description, schema_buffer* host,
                                       const schema_buffer* wire, int32_t cut_off,
                                       int32_t* bytes_read);

// Name of a result code ("SCHEMA_ERR_COUNT", "SCHEMA_OK" for 0), or null for
// any other value.
const char* schema_error_name(int32_t code);

#endif  // LINKPROBE_SCHEMA_SCHEMA_H
