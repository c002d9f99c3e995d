// Report fields as text for the stores: texts as UTF-8 (each received byte
// is read as Latin-1, so any byte sequence stores and reads back exactly),
// integer lists and text lists as JSON arrays, byte runs as hexadecimal.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_TEXT_H
#define LINKPROBE_SERVICE_REPORT_REPORT_TEXT_H

#include <stdint.h>

#include <string>
#include <string_view>

namespace service {

void AppendUtf8(std::string_view latin1, std::string* out);
// A JSON string, quotes included, in plain ASCII (bytes above 127 as \u00XX).
void AppendJsonString(std::string_view latin1, std::string* out);
// The same from the UTF-8 that AppendUtf8 made of Latin-1 bytes.
void AppendJsonStringOfUtf8(std::string_view utf8, std::string* out);
void AppendDecimal(int64_t value, std::string* out);

// A JSON array written one element at a time: integers, texts (as
// AppendJsonString writes them) or byte runs (strings of lowercase
// hexadecimal).
class JsonArray {
 public:
  explicit JsonArray(std::string* out) : out_(out) { out_->push_back('['); }
  void Int(int32_t value) {
    Next();
    AppendDecimal(value, out_);
  }
  void Text(std::string_view latin1) {
    Next();
    AppendJsonString(latin1, out_);
  }
  void HexRun(std::string_view bytes);
  void Close() { out_->push_back(']'); }

 private:
  void Next() {
    if (!first_) out_->push_back(',');
    first_ = false;
  }

  std::string* out_;
  bool first_ = true;
};

}  // namespace service

#endif
