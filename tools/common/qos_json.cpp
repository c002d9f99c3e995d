#include "qos_json.h"

#include <string.h>

namespace qos_json {

namespace {

using nlohmann::json;

int64_t ReadInteger(const unsigned char* at, int32_t width, bool is_signed) {
  if (width == 1) return at[0];
  if (width == 2) {
    uint16_t value = 0;
    memcpy(&value, at, 2);
    return is_signed ? static_cast<int16_t>(value) : value;
  }
  uint32_t value = 0;
  memcpy(&value, at, 4);
  return is_signed ? static_cast<int64_t>(static_cast<int32_t>(value)) : value;
}

json ElementToJson(const schema_entry& entry, const unsigned char* element,
                   const unsigned char* instance) {
  switch (entry.type) {
    case SCHEMA_TYPE_SMALLUINT:
    case SCHEMA_TYPE_UINT:
      return ReadInteger(element, entry.unit_size, false);
    case SCHEMA_TYPE_INT:
    case SCHEMA_TYPE_LONG:
      return ReadInteger(element, entry.unit_size, true);
    case SCHEMA_TYPE_CHAR:
      return element[0];
    case SCHEMA_TYPE_STRING:
      return BytesToJson(reinterpret_cast<const char*>(element),
                         static_cast<size_t>(entry.string_size));
    case SCHEMA_TYPE_STRUCT:
      return StructToJson(entry.target, element);
    case SCHEMA_TYPE_UNION: {
      const int32_t selector = static_cast<int32_t>(ReadInteger(
          instance + entry.selector_offset, entry.selector_width, entry.selector_width == 4));
      const int32_t member = schema_select_member(entry.target, selector);
      if (member < 0) return nullptr;
      const schema_entry& alternative = entry.target->entries[member];
      json chosen = json::object();
      chosen[alternative.name] = ElementToJson(alternative, element, element);
      return chosen;
    }
  }
  return nullptr;
}

}  // namespace

json BytesToJson(const char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

bool JsonToBytes(const json& value, std::string* bytes) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      *bytes += static_cast<char>(byte);
    } else if ((byte & 0xE0) == 0xC0 && byte <= 0xC3 && i + 1 < text.size()) {
      *bytes += static_cast<char>(((byte & 0x03) << 6) | (text[++i] & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

json StructToJson(const schema_struct* description, const void* host) {
  const unsigned char* instance = static_cast<const unsigned char*>(host);
  json object = json::object();
  if (description == nullptr) return object;
  for (int32_t i = 0; i < description->entry_count; ++i) {
    const schema_entry& entry = description->entries[i];
    int64_t count = entry.capacity;
    if (entry.count_field >= 0) {
      count = ReadInteger(instance + entry.count_offset, entry.count_width, entry.count_width == 4);
    }
    if (count < 0) count = 0;
    if (count > entry.capacity) count = entry.capacity;
    const unsigned char* base = instance + entry.host_offset;
    if (entry.capacity == 1 && entry.count_field < 0) {
      object[entry.name] = ElementToJson(entry, base, instance);
      continue;
    }
    json list = json::array();
    for (int64_t n = 0; n < count; ++n) {
      list.push_back(ElementToJson(entry, base + n * entry.host_step, instance));
    }
    object[entry.name] = list;
  }
  return object;
}

json PkgToJson(const QOSCSPkg& pkg) {
  return StructToJson(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &pkg);
}

std::string Dump(const json& value) { return value.dump(-1, ' ', true); }

}  // namespace qos_json
