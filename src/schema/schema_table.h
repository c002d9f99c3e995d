// Compile-time helpers for writing schema tables that read like the message
// set's own tables. Each table is finished at compile time: count fields named
// by name become host offsets and widths, and any inconsistency (a count field
// that is not an earlier integer, a capacity below 1) stops the build. What
// the codec does with a table is derived from it in schema_plan.h.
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
  constexpr field(const char* name, schema_type type, size_t host_offset) : e_{}, count_name_{} {
    e_.name = name;
    e_.type = type;
    e_.version = 10;
    e_.host_offset = static_cast<int32_t>(host_offset);
    e_.unit_size = unit_of(type);
    e_.host_step = e_.unit_size;
    e_.capacity = 1;
    e_.count_field = -1;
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
  constexpr field& nested(const schema_struct* target, int32_t target_host_size) {
    e_.target = target;
    e_.host_step = target_host_size;
    return *this;
  }
  constexpr field& size_link(int32_t width, int32_t offset) {
    e_.size_link_width = width;
    e_.size_link_offset = offset;
    return *this;
  }
  constexpr field& selector(size_t host_offset, int32_t width) {
    e_.selector_offset = static_cast<int32_t>(host_offset);
    e_.selector_width = width;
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

 private:
  schema_entry e_;
  const char* count_name_;
};

// Finishes the entries of one struct or union.
template <typename... F>
constexpr std::array<schema_entry, sizeof...(F)> entries(const F&... fields) {
  std::array<schema_entry, sizeof...(F)> out{fields.entry()...};
  const char* count_names[] = {fields.count_name()...};
  const int32_t n = static_cast<int32_t>(sizeof...(F));
  for (int32_t i = 0; i < n; ++i) {
    schema_entry& e = out[i];
    if (e.capacity < 1) table_fault("capacity below 1");
    if (e.type == SCHEMA_TYPE_STRING && e.string_size < 1) table_fault("string without size");
    // (The target itself cannot be compared with null here: some compilers do
    // not treat the address of a not yet defined object as constant.)
    if ((e.type == SCHEMA_TYPE_STRUCT || e.type == SCHEMA_TYPE_UNION) && e.host_step < 1) {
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
