// Struct look-up by name and union member selection.
#include "schema/schema.h"

const schema_struct* schema_find_struct(const schema_library* library, const char* name) {
  (void)library;
  (void)name;
  return nullptr;
}

int32_t schema_select_member(const schema_struct* union_description, int32_t value) {
  (void)union_description;
  (void)value;
  return SCHEMA_NO_MEMBER;
}

const char* schema_error_name(int32_t code) {
  (void)code;
  return nullptr;
}
