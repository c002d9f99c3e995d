// Host structs of a schema library as JSON and back, guided only by their
// descriptions: field names as the message set names them, arrays with their
// elements in use, union alternatives by name, strings as text, char arrays
// as hex.
#ifndef LINKPROBE_TOOLS_QOS_CODEC_JSON_MAPPING_H
#define LINKPROBE_TOOLS_QOS_CODEC_JSON_MAPPING_H

#include <nlohmann/json.hpp>
#include <string>

#include "schema/schema.h"

// The count or selector field of a host instance at `at`: width 2 unsigned,
// width 4 signed.
int32_t read_host_field(const unsigned char* at, int32_t width);

// The host struct as one JSON object, indented by two spaces. Strings are
// shown up to their first NUL; bytes 0x20-0x7E stand for themselves (with '"'
// and '\' escaped), every other byte is written as \u00XX, so that any string
// the wire can carry comes back as the same bytes.
std::string host_to_json(const schema_struct* description, const unsigned char* host);

// Fills a zeroed host struct from a JSON object. Fields not given stay zero;
// a count field not given is set from its array's length and a selector not
// given from the alternative named. Fails with a message naming the field for
// an unknown field, a value outside its type's range, an array beyond its
// capacity, a string that does not fit, or a count or selector that
// contradicts what is given.
bool json_to_host(const schema_struct* description, const nlohmann::ordered_json& value,
                  unsigned char* host, std::string* error);

#endif  // LINKPROBE_TOOLS_QOS_CODEC_JSON_MAPPING_H
