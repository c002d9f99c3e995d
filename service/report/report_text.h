// Report fields as text for the stores: texts as UTF-8 (each received byte
// is read as Latin-1, so any byte sequence stores and reads back exactly),
// integer lists and text lists as JSON arrays, byte runs as hexadecimal.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_TEXT_H
#define LINKPROBE_SERVICE_REPORT_REPORT_TEXT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace service {

void AppendUtf8(const std::string& latin1, std::string* out);
// A JSON string, quotes included, in plain ASCII (bytes above 127 as \u00XX).
void AppendJsonString(const std::string& latin1, std::string* out);
void AppendJsonInts(const std::vector<int32_t>& values, std::string* out);
void AppendJsonTexts(const std::vector<std::string>& values, std::string* out);
// A JSON array of byte runs, each as a string of lowercase hexadecimal.
void AppendJsonHexRuns(const std::vector<std::string>& runs, std::string* out);

}  // namespace service

#endif
