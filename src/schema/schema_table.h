// Compile-time helpers for writing schema tables that read like the message
// set's own tables. Each table is finished at compile time: count fields,
// selectors and size fields named by name ("Count", or "Head.Cmd" for a
// field of an earlier nested struct) become entry references with their
// offsets and widths, and any inconsistency (a named field that is not an
// earlier single integer, a size field behind a part whose length varies, a
// capacity below 1) stops the build. What the codec does with a table is
// derived from it in schema_plan.h.
#ifndef LINKPROBE_SCHEMA_SCHEMA_TABLE_H
#define LINKPROBE_SCHEMA_SCHEMA_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "schema/schema.h"

namespace schema_table {

// Reached only while a table is evaluated at compile time with a fault in it;
// being non-constexpr, it turns the fault into a build error.
void table_fault(const char* what);

constexpr bool same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr int32_t unit_of(schema_type type) {
  switch (type) {
    case SCHEMA_TYPE_SMALLUINT:
      return 2;
    case SCHEMA_TYPE_INT:
    case SCHEMA_TYPE_UINT:
    case SCHEMA_TYPE_LONG:
      return 4;
    case SCHEMA_TYPE_CHAR:
      return 1;
    default:
      return 0;
  }
}

constexpr bool is_primitive(schema_type type) { return unit_of(type) > 0; }

// One entry under construction.
class field {
 public:
  constexpr field(const char* name, schema_type type, size_t host_offset)
      : e_{}, count_name_{}, selector_name_{}, size_link_name_{}, inner_{}, inner_count_{} {
    e_.name = name;
    e_.type = type;
    e_.version = 10;
    e_.host_offset = static_cast<int32_t>(host_offset);
    e_.unit_size = unit_of(type);
    e_.host_step = e_.unit_size;
    e_.capacity = 1;
    e_.count_field = -1;
    e_.size_link_field = -1;
    e_.size_link_member = -1;
    e_.selector_field = -1;
    e_.selector_member = -1;
  }
  // A fixed-length or variable-length array.
  constexpr field& array(int32_t capacity, const schema_constant* constant) {
    e_.capacity = capacity;
    e_.capacity_constant = constant;
    return *this;
  }
  constexpr field& counted_by(const char* count_field) {
    count_name_ = count_field;
    return *this;
  }
  constexpr field& string(int32_t size, const schema_constant* constant) {
    e_.string_size = size;
    e_.string_size_constant = constant;
    e_.prefix_width = 4;
    e_.host_step = size;
    return *this;
  }
  // A nested struct or union. Its entries, when given, let a later entry of
  // the same struct name a field inside it ("Head.Cmd"); the target itself
  // cannot be read while the tables are being defined.
  constexpr field& nested(const schema_struct* target, int32_t target_host_size,
                          const schema_entry* target_entries = nullptr,
                          int32_t target_entry_count = 0) {
    e_.target = target;
    e_.host_step = target_host_size;
    inner_ = target_entries;
    inner_count_ = target_entry_count;
    return *this;
  }
  // The earlier integer field that receives this entry's encoded size.
  constexpr field& size_link(const char* field_name) {
    size_link_name_ = field_name;
    return *this;
  }
  // The earlier integer field whose value chooses this union's alternative.
  constexpr field& selected_by(const char* field_name) {
    selector_name_ = field_name;
    return *this;
  }
  constexpr field& when(int32_t value, const schema_constant* constant) {
    e_.case_low = value;
    e_.case_high = value;
    e_.case_constant = constant;
    return *this;
  }
  constexpr field& when_range(int32_t low, int32_t high) {
    e_.case_low = low;
    e_.case_high = high;
    return *this;
  }
  constexpr field& version(int32_t v) {
    e_.version = v;
    return *this;
  }
  constexpr field& about(const char* text) {
    e_.description = text;
    return *this;
  }

  constexpr const schema_entry& entry() const { return e_; }
  constexpr const char* count_name() const { return count_name_; }
  constexpr const char* selector_name() const { return selector_name_; }
  constexpr const char* size_link_name() const { return size_link_name_; }
  constexpr const schema_entry* inner() const { return inner_; }
  constexpr int32_t inner_count() const { return inner_count_; }

 private:
  schema_entry e_;
  const char* count_name_;
  const char* selector_name_;
  const char* size_link_name_;
  const schema_entry* inner_;
  int32_t inner_count_;
};

// Whether `name` equals the part of `path` up to its first '.' or its end.
constexpr bool names_part(const char* name, const char* path) {
  while (*name != '\0' && *name == *path) {
    ++name;
    ++path;
  }
  return *name == '\0' && (*path == '\0' || *path == '.');
}

constexpr const char* after_dot(const char* path) {
  while (*path != '\0' && *path != '.') ++path;
  return *path == '.' ? path + 1 : nullptr;
}

constexpr bool single_integer(const schema_entry& e) {
  return is_primitive(e.type) && e.unit_size >= 2 && e.capacity == 1 && e.count_width == 0;
}

// Wire bytes of entry e when they are the same in every encoding, else -1.
constexpr int64_t fixed_wire_size(const schema_entry& e) {
  if (!is_primitive(e.type) || e.count_width > 0) return -1;
  return static_cast<int64_t>(e.capacity) * e.unit_size;
}

// A field named by path among the entries before entry `before`: which
// entry, which member inside it (-1: the entry itself), its host offset in
// the struct, its width, and its wire offset from the struct's encoding
// start (-1 when a part before it varies in length).
struct named_field {
  int32_t field = -1;
  int32_t member = -1;
  int32_t host_offset = 0;
  int32_t width = 0;
  int64_t wire_offset = 0;
};

constexpr named_field find_named(const schema_entry* list, const schema_entry* const* inner,
                                 const int32_t* inner_count, int32_t before, const char* path) {
  named_field f;
  for (int32_t j = 0; j < before && f.field < 0; ++j) {
    if (names_part(list[j].name, path)) {
      f.field = j;
    } else if (f.wire_offset >= 0) {
      const int64_t size = fixed_wire_size(list[j]);
      f.wire_offset = size < 0 ? -1 : f.wire_offset + size;
    }
  }
  if (f.field < 0) table_fault("named field not found before its entry");
  const schema_entry& e = list[f.field];
  const char* rest = after_dot(path);
  if (rest == nullptr) {
    if (!single_integer(e)) table_fault("named field is not a single integer");
    f.host_offset = e.host_offset;
    f.width = e.unit_size;
    return f;
  }
  if (e.type != SCHEMA_TYPE_STRUCT || e.capacity != 1 || e.count_width > 0 ||
      inner[f.field] == nullptr) {
    table_fault("named field's path does not lead into a single nested struct");
  }
  const schema_entry* members = inner[f.field];
  for (int32_t m = 0; m < inner_count[f.field] && f.member < 0; ++m) {
    if (same_name(members[m].name, rest)) {
      f.member = m;
    } else if (f.wire_offset >= 0) {
      const int64_t size = fixed_wire_size(members[m]);
      f.wire_offset = size < 0 ? -1 : f.wire_offset + size;
    }
  }
  if (f.member < 0 || !single_integer(members[f.member])) {
    table_fault("named field is not a single integer of the nested struct");
  }
  f.host_offset = e.host_offset + members[f.member].host_offset;
  f.width = members[f.member].unit_size;
  return f;
}

// Finishes the entries of one struct or union.
template <typename... F>
constexpr std::array<schema_entry, sizeof...(F)> entries(const F&... fields) {
  std::array<schema_entry, sizeof...(F)> out{fields.entry()...};
  const char* count_names[] = {fields.count_name()...};
  const char* selector_names[] = {fields.selector_name()...};
  const char* size_link_names[] = {fields.size_link_name()...};
  const schema_entry* inner[] = {fields.inner()...};
  const int32_t inner_count[] = {fields.inner_count()...};
  const int32_t n = static_cast<int32_t>(sizeof...(F));
  for (int32_t i = 0; i < n; ++i) {
    schema_entry& e = out[i];
    const bool nested = e.type == SCHEMA_TYPE_STRUCT || e.type == SCHEMA_TYPE_UNION;
    if ((selector_names[i] != nullptr) != (e.type == SCHEMA_TYPE_UNION)) {
      table_fault("a union needs a selector, and only a union has one");
    }
    if (selector_names[i] != nullptr) {
      const named_field f = find_named(out.data(), inner, inner_count, i, selector_names[i]);
      e.selector_field = f.field;
      e.selector_member = f.member;
      e.selector_offset = f.host_offset;
      e.selector_width = f.width;
    }
    if (size_link_names[i] != nullptr) {
      if (!nested) table_fault("a size field measures a nested struct or union");
      const named_field f = find_named(out.data(), inner, inner_count, i, size_link_names[i]);
      if (f.wire_offset < 0) table_fault("size field behind a part whose length varies");
      e.size_link_field = f.field;
      e.size_link_member = f.member;
      e.size_link_offset = static_cast<int32_t>(f.wire_offset);
      e.size_link_width = f.width;
    }
    if (e.capacity < 1) table_fault("capacity below 1");
    if (e.type == SCHEMA_TYPE_STRING && e.string_size < 1) table_fault("string without size");
    // (The target itself cannot be compared with null here: some compilers do
    // not treat the address of a not yet defined object as constant.)
    if (nested && e.host_step < 1) {
      table_fault("nested entry without target");
    }
    if (count_names[i] == nullptr) continue;
    for (int32_t j = 0; j < i; ++j) {
      if (!same_name(out[j].name, count_names[i])) continue;
      if (!is_primitive(out[j].type) || out[j].unit_size < 2 || out[j].capacity != 1) {
        table_fault("count field is not a single integer");
      }
      e.count_field = j;
      e.count_offset = out[j].host_offset;
      e.count_width = out[j].unit_size;
    }
    if (e.count_field < 0) table_fault("count field not found before its array");
  }
  return out;
}

// A struct's own size field, named: an integer among its entries whose
// encoding starts at a fixed place. A null name gives none (width 0).
template <size_t N>
constexpr named_field own_size_field(const std::array<schema_entry, N>& list, const char* name) {
  if (name == nullptr) return named_field{};
  const int32_t count = static_cast<int32_t>(N);
  const schema_entry* no_inner[N] = {};
  const int32_t no_count[N] = {};
  const named_field f = find_named(list.data(), no_inner, no_count, count, name);
  if (f.wire_offset < 0) table_fault("size field behind a part whose length varies");
  return f;
}

template <size_t N>
constexpr const schema_constant* find_constant(const schema_constant (&list)[N], const char* name) {
  for (size_t i = 0; i < N; ++i) {
    if (same_name(list[i].name, name)) return &list[i];
  }
  table_fault("unknown constant");
  return nullptr;
}

constexpr bool name_before(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

}  // namespace schema_table

#endif  // LINKPROBE_SCHEMA_SCHEMA_TABLE_H
