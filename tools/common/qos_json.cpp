/*
 * Turns byte strings and host packets into ordered JSON values and prints them as one ASCII line.
 */
#include "qos_json.h"

#include "json_mapping.h"

namespace qos_json {

nlohmann::ordered_json BytesToJson(const char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9, which is U+00E9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

nlohmann::ordered_json PkgToJson(const QOSCSPkg& pkg) {
  const std::string text = host_to_json(schema_find_struct(qos_cs_library(), "QOSCSPkg"),
                                        reinterpret_cast<const unsigned char*>(&pkg));
  // With exceptions off, text that does not parse gives a discarded value instead of a throw.
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

std::string Dump(const nlohmann::ordered_json& value) { return value.dump(-1, ' ', true); }

}  // namespace qos_json
