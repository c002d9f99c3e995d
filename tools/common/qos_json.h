// JSON views of qos_cs host structs for the tools, driven by the schema
// descriptions so every field of every struct appears without a hand-written
// mapping. Strings map byte for byte: 0x20-0x7E as themselves, every other
// byte as the code point of the same value (written as \u00XX when dumped with
// ASCII output), so any string the wire can carry shows and reads back
// unchanged.
#ifndef LINKPROBE_TOOLS_QOS_JSON_H
#define LINKPROBE_TOOLS_QOS_JSON_H

#include <nlohmann/json.hpp>
#include <string>

#include "schema/qos_cs.h"

namespace qos_json {

// Bytes (up to the first NUL, at most `size`) to a JSON string value.
nlohmann::json BytesToJson(const char* bytes, size_t size);
// The inverse of BytesToJson: false when a code point is above 0xFF.
bool JsonToBytes(const nlohmann::json& value, std::string* bytes);

// Every field of the host struct `host` described by `description`; unions
// appear as {"Alternative": {...}} chosen by their selector, or null.
nlohmann::json StructToJson(const schema_struct* description, const void* host);

// A whole packet: {"Head": {...}, "Body": {"QOSRep": {...}}}.
nlohmann::json PkgToJson(const QOSCSPkg& pkg);

// One line of ASCII JSON.
std::string Dump(const nlohmann::json& value);

}  // namespace qos_json

#endif
