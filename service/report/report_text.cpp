/*
 * Appends received bytes to the caller's string as UTF-8, ASCII-only JSON or hexadecimal, after
 * whatever the string already holds. Both JSON string writers pass each character through one
 * escaper, so a text gives the same JSON from its raw bytes as from the UTF-8 made of them.
 */
#include "report/report_text.h"

namespace service {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendEscaped(unsigned char c, std::string* out) {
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

}  // namespace

void AppendUtf8(std::string_view latin1, std::string* out) {
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else {
      // The top two bits go into the lead byte, the low six into the second: 0xE9 becomes C3 A9.
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void AppendJsonString(std::string_view latin1, std::string* out) {
  out->push_back('"');
  for (unsigned char c : latin1) AppendEscaped(c, out);
  out->push_back('"');
}

void AppendJsonStringOfUtf8(std::string_view utf8, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // AppendUtf8 wrote each byte above 127 as a two-byte sequence.
    if (c >= 0xC0 && i + 1 < utf8.size()) {
      c = static_cast<unsigned char>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F));
    }
    AppendEscaped(c, out);
  }
  out->push_back('"');
}

void AppendDecimal(int64_t value, std::string* out) {
  // The largest magnitude, 2^63, has 19 digits; the sign never enters this buffer.
  char digits[20];
  int n = 0;
  // The magnitude as unsigned, so the most negative value has one too.
  uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs once even for zero, which so gives "0".
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) out->push_back('-');
  while (n > 0) out->push_back(digits[--n]);
}

void JsonArray::HexRun(std::string_view bytes) {
  Next();
  out_->push_back('"');
  for (unsigned char c : bytes) {
    out_->push_back(kHex[c >> 4]);
    out_->push_back(kHex[c & 15]);
  }
  out_->push_back('"');
}

}  // namespace service
