// Struct look-up by name and union member selection.
#include "schema/schema.h"

#include "schema/schema_table.h"

namespace {

// Byte-wise comparison as unsigned values, up to and including the first NUL.
int compare_names(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

bool in_range(const schema_entry& e, int32_t value) {
  return e.case_low <= value && value <= e.case_high;
}

}  // namespace

const schema_struct* schema_find_struct(const schema_library* library, const char* name) {
  if (library == nullptr || name == nullptr || library->name_index == nullptr) return nullptr;
  int32_t low = 0;
  int32_t high = library->struct_count - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const schema_name_index& pair = library->name_index[mid];
    const int order = compare_names(name, pair.name);
    if (order == 0) return &library->structs[pair.position];
    if (order > 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return nullptr;
}

int32_t schema_select_member(const schema_struct* union_description, int32_t value) {
  if (union_description == nullptr || union_description->kind != SCHEMA_KIND_UNION ||
      union_description->entry_count <= 0) {
    return SCHEMA_NO_MEMBER;
  }
  const schema_entry* alts = union_description->entries;
  const int32_t count = union_description->entry_count;
  // Consecutive case values are answered in one step; the guess is computed in
  // 64 bits so that extreme selector values cannot overflow.
  const int64_t guess = static_cast<int64_t>(value) - alts[0].case_low;
  if (guess >= 0 && guess < count) {
    const schema_entry& e = alts[guess];
    if (e.case_low == value && e.case_low <= e.case_high) return static_cast<int32_t>(guess);
  }
  if (count < 16) {
    for (int32_t i = 0; i < count; ++i) {
      if (in_range(alts[i], value)) return i;
    }
    return SCHEMA_NO_MEMBER;
  }
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const schema_entry& e = alts[mid];
    if (e.case_low > e.case_high) {
      low = mid + 1;
    } else if (value < e.case_low) {
      high = mid - 1;
    } else if (value <= e.case_high) {
      return mid;
    } else {
      low = mid + 1;
    }
  }
  return SCHEMA_NO_MEMBER;
}

const char* schema_error_name(int32_t code) {
  switch (code) {
    case 0:
      return "SCHEMA_OK";
    case SCHEMA_ERR_VERSION:
      return "SCHEMA_ERR_VERSION";
    case SCHEMA_ERR_NET_SPACE:
      return "SCHEMA_ERR_NET_SPACE";
    case SCHEMA_ERR_COUNT:
      return "SCHEMA_ERR_COUNT";
    case SCHEMA_ERR_DEPTH:
      return "SCHEMA_ERR_DEPTH";
    case SCHEMA_ERR_STRING:
      return "SCHEMA_ERR_STRING";
    case SCHEMA_ERR_HOST_SPACE:
      return "SCHEMA_ERR_HOST_SPACE";
    case SCHEMA_ERR_ARGUMENT:
      return "SCHEMA_ERR_ARGUMENT";
    default:
      return nullptr;
  }
}

// Only ever reached during compile-time evaluation of a faulty table, where it
// stops the build; it has a body so that a table evaluated at run time by a
// compiler's choice still links.
void schema_table::table_fault(const char*) {}
