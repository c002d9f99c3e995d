#include "report/report_text.h"

#include <stdio.h>

namespace service {

void AppendUtf8(const std::string& latin1, std::string* out) {
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void AppendJsonString(const std::string& latin1, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (unsigned char c : latin1) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
    } else {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
  out->push_back('"');
}

void AppendJsonInts(const std::vector<int32_t>& values, std::string* out) {
  out->push_back('[');
  char number[16];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out->push_back(',');
    const int n = snprintf(number, sizeof(number), "%d", values[i]);
    out->append(number, static_cast<size_t>(n));
  }
  out->push_back(']');
}

void AppendJsonTexts(const std::vector<std::string>& values, std::string* out) {
  out->push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJsonString(values[i], out);
  }
  out->push_back(']');
}

void AppendJsonHexRuns(const std::vector<std::string>& runs, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('[');
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out->push_back(',');
    out->push_back('"');
    for (unsigned char c : runs[i]) {
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
    out->push_back('"');
  }
  out->push_back(']');
}

}  // namespace service
