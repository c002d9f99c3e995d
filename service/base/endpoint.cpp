/*
 * Parses dotted IPv4 addresses and ADDRESS:PORT texts strictly, and words the complaint for a text
 * that fails. The endpoint parser cuts at the last colon and hands the left part to the address
 * parser. Both write their outputs only on success, so a caller's values survive a bad text.
 */
#include "base/endpoint.h"

#include <ctype.h>

namespace service {

bool ParseDottedAddress(const std::string& text, uint32_t* host_order) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t digits = 0;
    uint32_t number = 0;
    // Stops after three digits, so number stays at most 999; a fourth digit then fails the dot
    // check or the end check.
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])) && digits < 3) {
      number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || number > 255) return false;
    value = (value << 8) | number;
  }
  if (pos != text.size()) return false;
  *host_order = value;
  return true;
}

bool ParseEndpoint(const std::string& text, uint16_t lowest_port, std::string* address,
                   uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  uint32_t ip = 0;
  if (!ParseDottedAddress(text.substr(0, colon), &ip)) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty()) return false;
  uint32_t number = 0;
  for (char c : digits) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so number is at most 655359 when refused and cannot wrap, however
    // long the text.
    if (number > 65535) return false;
  }
  if (number < lowest_port || number > 65535) return false;
  *address = text.substr(0, colon);
  *port = static_cast<uint16_t>(number);
  return true;
}

namespace {

// "::1", "fe80::2", "[::1]:7001": two colons or a bracket.
const char* Ipv6Note(const std::string& text) {
  const bool ipv6 = (!text.empty() && text[0] == '[') || text.find(':') != text.rfind(':');
  return ipv6 ? "; IPv6 is not supported, the service speaks IPv4 only" : "";
}

}  // namespace

std::string NotAnAddress(const std::string& text) {
  return "\"" + text + "\" is not a dotted IPv4 address" + Ipv6Note(text);
}

std::string NotAnEndpoint(const std::string& text) {
  return "\"" + text + "\" is not ADDRESS:PORT (a dotted IPv4 address and a port)" + Ipv6Note(text);
}

}  // namespace service
