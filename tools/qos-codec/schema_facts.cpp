#include "schema_facts.h"

#include <string.h>

namespace schema_facts {

const char* type_name(const schema_entry& e) {
  switch (e.type) {
    case SCHEMA_TYPE_SMALLUINT:
      return "smalluint";
    case SCHEMA_TYPE_INT:
      return "int";
    case SCHEMA_TYPE_UINT:
      return "uint";
    case SCHEMA_TYPE_LONG:
      return "long";
    case SCHEMA_TYPE_CHAR:
      return "char";
    case SCHEMA_TYPE_STRING:
      return "string";
    default:
      return e.target != nullptr ? e.target->name : "?";
  }
}

bool is_integer(schema_type type) {
  return type == SCHEMA_TYPE_SMALLUINT || type == SCHEMA_TYPE_INT || type == SCHEMA_TYPE_UINT ||
         type == SCHEMA_TYPE_LONG;
}

bool is_nested(const schema_entry& e) {
  return (e.type == SCHEMA_TYPE_STRUCT || e.type == SCHEMA_TYPE_UNION) && e.target != nullptr;
}

// A count field makes an entry an array even at capacity 1, because it may then send no element.
bool is_array(const schema_entry& e) { return e.capacity > 1 || e.count_width > 0; }

const schema_entry* count_entry(const schema_struct& s, const schema_entry& e) {
  if (e.count_width == 0 || e.count_field < 0 || e.count_field >= s.entry_count) return nullptr;
  return &s.entries[e.count_field];
}

const schema_entry* counted_array(const schema_struct& s, int32_t index) {
  for (int32_t k = 0; k < s.entry_count; ++k) {
    // The width is tested first so that an entry without a count never matches, whatever its
    // count_field holds.
    if (s.entries[k].count_width > 0 && s.entries[k].count_field == index) return &s.entries[k];
  }
  return nullptr;
}

const schema_entry* named_entry(const schema_struct& s, int32_t field, int32_t member) {
  if (field < 0 || field >= s.entry_count) return nullptr;
  const schema_entry& e = s.entries[field];
  if (member < 0) return &e;
  if (e.target == nullptr || member >= e.target->entry_count) return nullptr;
  return &e.target->entries[member];
}

std::string named_path(const schema_struct& s, int32_t field, int32_t member) {
  const schema_entry* named = named_entry(s, field, member);
  if (named == nullptr) return "";
  return member < 0 ? std::string(named->name)
                    : std::string(s.entries[field].name) + "." + named->name;
}

const schema_entry* selector_entry(const schema_struct& s, const schema_entry& e) {
  return e.selector_width > 0 ? named_entry(s, e.selector_field, e.selector_member) : nullptr;
}

std::string selector_path(const schema_struct& s, const schema_entry& e) {
  return e.selector_width > 0 ? named_path(s, e.selector_field, e.selector_member) : "";
}

std::string size_link_path(const schema_struct& s, const schema_entry& e) {
  return e.size_link_width > 0 ? named_path(s, e.size_link_field, e.size_link_member) : "";
}

std::string own_size_field(const schema_struct& s) {
  return s.size_field_width > 0 ? named_path(s, s.size_field, -1) : "";
}

size_range element_wire_size(const schema_entry& e) {
  switch (e.type) {
    case SCHEMA_TYPE_STRING:
      // The length prefix, then at least the NUL and at most the buffer.
      return {e.prefix_width + 1, e.prefix_width + static_cast<int64_t>(e.string_size)};
    case SCHEMA_TYPE_STRUCT:
      return e.target != nullptr ? struct_wire_size(*e.target) : size_range{0, 0};
    case SCHEMA_TYPE_UNION:
      return e.target != nullptr ? struct_wire_size(*e.target) : size_range{0, 0};
    default:
      return {e.unit_size, e.unit_size};
  }
}

size_range entry_wire_size(const schema_entry& e) {
  const size_range one = element_wire_size(e);
  // Ten 4-byte integers with a count field take 0 to 40 bytes; without one, the whole capacity is
  // sent, exactly 40.
  const int64_t fewest = e.count_width > 0 ? 0 : e.capacity;
  return {one.low * fewest, one.high * e.capacity};
}

size_range struct_wire_size(const schema_struct& s) {
  // The low end stays 0, so a union with a non-empty alternative is never fixed and ends the
  // search in field_at_wire_offset.
  if (s.kind == SCHEMA_KIND_UNION) {
    // A selector value that chooses no alternative leaves the union out.
    size_range range = {0, 0};
    for (int32_t k = 0; k < s.entry_count; ++k) {
      const size_range alternative = entry_wire_size(s.entries[k]);
      if (alternative.high > range.high) range.high = alternative.high;
    }
    return range;
  }
  size_range range = {0, 0};
  for (int32_t k = 0; k < s.entry_count; ++k) {
    const size_range entry = entry_wire_size(s.entries[k]);
    range.low += entry.low;
    range.high += entry.high;
  }
  return range;
}

std::vector<std::string> users_of(const schema_library& library, const schema_struct& target) {
  std::vector<std::string> users;
  for (int32_t i = 0; i < library.struct_count; ++i) {
    const schema_struct& s = library.structs[i];
    for (int32_t k = 0; k < s.entry_count; ++k) {
      // Targets are matched by address, not by name. Union alternatives are left out, so a struct
      // reached only through a union gets an empty list.
      if (s.entries[k].target == &target && s.kind == SCHEMA_KIND_STRUCT) {
        users.push_back(std::string(s.name) + "." + s.entries[k].name);
      }
    }
  }
  return users;
}

const schema_constant* find_constant(const schema_library& library, const char* name) {
  for (int32_t i = 0; i < library.constant_count; ++i) {
    if (strcmp(library.constants[i].name, name) == 0) return &library.constants[i];
  }
  return nullptr;
}

}  // namespace schema_facts
