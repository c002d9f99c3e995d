// Packets and strings as JSON for qos-sim and xqos-probe, through qos-codec's
// mapping of host structs, so every tool shows a struct the same way. Strings
// map byte for byte: 0x20-0x7E as themselves, every other byte as the code
// point of the same value (\u00XX in ASCII output).
#ifndef LINKPROBE_TOOLS_QOS_JSON_H
#define LINKPROBE_TOOLS_QOS_JSON_H

#include <nlohmann/json.hpp>
#include <string>

#include "schema/qos_cs.h"

namespace qos_json {

// Bytes (up to the first NUL, at most `size`) as a JSON string value.
nlohmann::ordered_json BytesToJson(const char* bytes, size_t size);

// A whole packet, every field: {"Head": {...}, "Body": {"QOSRep": {...}}}.
nlohmann::ordered_json PkgToJson(const QOSCSPkg& pkg);

// One line of ASCII JSON.
std::string Dump(const nlohmann::ordered_json& value);

}  // namespace qos_json

#endif
