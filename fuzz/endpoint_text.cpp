// Fuzz target: endpoint texts. The input is one text; ParseEndpointUrl,
// FindScheme, IsDottedNumber, ParseHostPort and the dotted-quad conversion
// must each agree with a plain reference model of its rules. No socket is
// opened and no name is resolved: ParseHostPort is called only for hosts of
// digits and dots, which never reach the resolver.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "net/endpoint.h"
#include "os/os.h"

namespace {

struct ModelParam {
  std::string key;
  std::string value;
};

// The strings here have no size of their own, so every length limit has to be applied by
// ModelParseUrl.
struct ModelUrl {
  std::string scheme;
  std::string address;
  std::vector<ModelParam> params;
};

// scheme://address?key=value&...; false where the parse must answer -1.
bool ModelParseUrl(const std::string& text, ModelUrl* url) {
  std::string rest = text;
  const size_t marker = text.find("://");
  if (marker != std::string::npos) {
    if (marker == 0 || marker > 15) return false;
    url->scheme = text.substr(0, marker);
    rest = text.substr(marker + 3);
  } else {
    url->scheme = "tcp";
  }
  const size_t query = rest.find('?');
  // Without a '?' the count is npos, which takes all of the rest as the address.
  url->address = rest.substr(0, query);
  if (url->address.size() > 127) return false;
  if (query == std::string::npos) return true;
  std::string params = rest.substr(query + 1);
  for (;;) {
    const size_t amp = params.find('&');
    const std::string segment = params.substr(0, amp);
    // An empty segment ends the list with success, so "a=1&&b=2" yields only a, and a trailing '&'
    // or a bare '?' is accepted.
    if (segment.empty()) return true;
    const size_t equals = segment.find('=');
    ModelParam param;
    // Only the first '=' splits: "k=a=b" has the value "a=b", "k" has an empty value and "=v" an
    // empty key.
    param.key = segment.substr(0, equals);
    if (equals != std::string::npos) param.value = segment.substr(equals + 1);
    if (param.key.size() > 31 || param.value.size() > 255) return false;
    // More than the record's sixteen parameters is refused.
    if (url->params.size() == 16) return false;
    url->params.push_back(param);
    if (amp == std::string::npos) return true;
    params = params.substr(amp + 1);
  }
}

// The id is the place in the table counted from 1, matched with case; 0 means an unknown scheme.
int ModelSchemeId(const std::string& name) {
  static const char* const kNames[] = {"tcp", "udp", "unix", "pipe", "file", "shm", "xhttp"};
  for (int i = 0; i < 7; ++i) {
    if (name == kNames[i]) return i + 1;
  }
  return 0;
}

bool ModelDotted(const std::string& host) {
  // An empty host passes too, since no character is outside the set; ModelInetAddr is what refuses
  // it.
  return host.find_first_not_of("1234567890.") == std::string::npos;
}

// One part of a dotted text: decimal, octal after a leading 0, hexadecimal
// after 0x; the value saturates past 32 bits so an over-long part fails.
bool ModelInetPart(const std::string& part, uint64_t* value) {
  unsigned base = 10;
  std::string digits = part;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    digits = part.substr(2);
  } else if (!part.empty() && part[0] == '0') {
    base = 8;
  }
  // Reached by an empty part and by "0x" alone. A single "0" keeps its digit and gives 0 in base
  // 8.
  if (digits.empty()) return false;
  uint64_t total = 0;
  for (char c : digits) {
    const char* hex = "0123456789abcdef";
    const char lowered = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    const char* at = lowered != '\0' ? strchr(hex, lowered) : nullptr;
    // The position in the table is the digit's value, so "08" fails (8 is no octal digit) while
    // "010" gives 8.
    if (at == nullptr || static_cast<unsigned>(at - hex) >= base) return false;
    total = total * base + static_cast<unsigned>(at - hex);
    // Tested after each digit, so the product in the next round stays far below 64 bits.
    if (total > 0xFFFFFFFFull) return false;
  }
  *value = total;
  return true;
}

// The a, a.b, a.b.c and a.b.c.d forms; the address in host order.
bool ModelInetAddr(const std::string& text, uint32_t* host) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    uint64_t value = 0;
    // The count is tested first, so a fifth part is refused, as is a dot after the fourth. An
    // empty part, as in "1..2", fails in ModelInetPart.
    if (parts.size() == 4 || !ModelInetPart(text.substr(start, dot - start), &value)) return false;
    parts.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  uint64_t total = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF) return false;
    total |= parts[i] << (24 - 8 * i);
  }
  // The last part fills all the bytes the earlier ones leave. For "1.2.3" the limit is 0xFFFF and
  // the address 0x01020003; a lone number may use all 32 bits.
  if (parts.back() > (0xFFFFFFFFull >> (8 * (parts.size() - 1)))) return false;
  *host = static_cast<uint32_t>(total | parts.back());
  return true;
}

uint32_t HostOrder(uint32_t network) {
  // Reading the bytes in memory order gives the same result on little-endian and big-endian
  // machines.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&network);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// atoi's leading number, taken modulo 2^16 so no length of digits overflows.
uint16_t ModelPort(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Reducing at each digit gives the same remainder as reducing once at the end: "65537" goes
    // from 6553 to 65537 and ends as 1.
    value = (value * 10u + static_cast<uint32_t>(text[i] - '0')) & 0xFFFFu;
  }
  // A minus sign wraps within 16 bits, so "-1" becomes 65535.
  return static_cast<uint16_t>((negative ? 0u - value : value) & 0xFFFFu);
}

void CheckUrl(const std::string& text) {
  EndpointUrl url;
  // Filled with a nonzero pattern so that a field the parse leaves unwritten does not pass for an
  // empty string or a zero count.
  memset(&url, 0x5A, sizeof url);
  ModelUrl model;
  const bool accepted = ModelParseUrl(text, &model);
  FUZZ_CHECK(ParseEndpointUrl(text.c_str(), &url) == (accepted ? 0 : -1));
  // After a refusal neither side's fields are compared; the model may be partly filled by then.
  if (!accepted) return;
  FUZZ_CHECK(model.scheme == url.scheme);
  FUZZ_CHECK(model.address == url.address);
  FUZZ_CHECK(url.param_count == static_cast<int32_t>(model.params.size()));
  for (size_t i = 0; i < model.params.size(); ++i) {
    FUZZ_CHECK(model.params[i].key == url.params[i].key);
    FUZZ_CHECK(model.params[i].value == url.params[i].value);
  }
  const SchemeEntry* scheme = FindScheme(url.scheme);
  const int id = ModelSchemeId(model.scheme);
  // An unknown scheme does not make the parse fail; it must only be missing from FindScheme's
  // table.
  FUZZ_CHECK(id == 0 ? scheme == nullptr : scheme != nullptr && scheme->id == id);
}

void CheckHostPort(const std::string& address) {
  const size_t colon = address.find(':');
  const std::string host = address.substr(0, colon);
  FUZZ_CHECK(IsDottedNumber(host.c_str()) == (ModelDotted(host) ? 1 : 0));
  // Anything else would go to the name resolver.
  if (host.size() > 127 || !ModelDotted(host)) return;
  uint32_t expected_host = 0;
  const bool converts = ModelInetAddr(host, &expected_host);
  // Preset to nonzero values, so an expected address or port of 0 has to be really stored by the
  // call.
  EndpointAddress out = {0x12345678u, 0x4321u};
  FUZZ_CHECK(ParseHostPort(address.c_str(), &out) == (converts ? 0 : -1));
  if (!converts) return;
  FUZZ_CHECK(HostOrder(out.address) == expected_host);
  // The port text never causes a refusal: a missing port and one without digits both count as 0.
  const uint16_t port = colon == std::string::npos ? 0 : ModelPort(address.substr(colon + 1));
  // The port is compared as two bytes, high byte first, which is network order on any machine.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&out.port);
  FUZZ_CHECK((p[0] << 8 | p[1]) == port);
}

void CheckInetAddr(const std::string& text) {
  uint32_t expected = 0;
  uint32_t address = 0xA5A5A5A5u;
  const bool converts = ModelInetAddr(text, &expected);
  FUZZ_CHECK((os_inet_addr(text.c_str(), &address) == OS_OK) == converts);
  if (converts) FUZZ_CHECK(HostOrder(address) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string text = in.Rest();
  // The functions under test take C strings, so the models must see the same text, ending at the
  // first NUL.
  const std::string c_text = text.substr(0, text.find('\0'));
  CheckUrl(c_text);
  CheckHostPort(c_text);
  CheckInetAddr(c_text);
  ModelUrl model;
  if (ModelParseUrl(c_text, &model)) CheckHostPort(model.address);
  return 0;
}
