#include "net/endpoint.h"

#include <string.h>

#include "net/net_text.h"
#include "os/os.h"

const SchemeEntry SchemeTable[SCHEME_TABLE_SIZE] = {
    {"tcp", SCHEME_TCP},   {"udp", SCHEME_UDP}, {"unix", SCHEME_UNIX},   {"pipe", SCHEME_PIPE},
    {"file", SCHEME_FILE}, {"shm", SCHEME_SHM}, {"xhttp", SCHEME_XHTTP},
};

namespace {

// The leading decimal number of a text as atoi reads it (blanks, an optional
// sign, digits), computed without overflow; only its low 16 bits are used.
uint32_t LeadingNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  // Unsigned arithmetic wraps modulo 2^32, which leaves the low 16 bits exact however long the
  // digits run: "65537" ends as port 1 after the caller's mask.
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  return negative ? 0u - value : value;
}

bool CancelRequested(const EndpointCancel* cancel) {
  return cancel != nullptr && cancel->requested != nullptr && cancel->requested(cancel->context);
}

// The first IPv4 address of a host name. The resolver may wait for the
// network for seconds: the wait is cut into slices, and a cancel request
// seen between two ends it, leaving the look-up to the platform.
int ResolveHost(const char* host, const EndpointCancel* cancel, uint32_t* address) {
  if (CancelRequested(cancel)) return -1;
  OsResolve* request = nullptr;
  if (os_resolve_start(host, &request) != OS_OK) return -1;
  int count = 0;
  OsResult result;
  for (;;) {
    result = os_resolve_wait(request, ENDPOINT_RESOLVE_SLICE_MS, address, 1, &count, nullptr);
    if (result != OS_IN_PROGRESS || CancelRequested(cancel)) break;
  }
  os_resolve_end(request);
  return result == OS_OK && count >= 1 ? 0 : -1;
}

}  // namespace

int ParseEndpointUrl(const char* text, EndpointUrl* url) {
  if (text == nullptr || url == nullptr) return -1;
  memset(url, 0, sizeof(*url));
  const char* rest = text;
  const char* separator = strstr(text, "://");
  if (separator != nullptr) {
    size_t scheme_length = static_cast<size_t>(separator - text);
    // An empty scheme ("://host") is refused here; only a text without "://" falls back to tcp.
    if (scheme_length == 0 || scheme_length > ENDPOINT_SCHEME_SIZE - 1) return -1;
    NetCopyText(url->scheme, sizeof(url->scheme), text, scheme_length);
    rest = separator + 3;
  } else {
    NetCopyText(url->scheme, sizeof(url->scheme), "tcp");
  }
  const char* query = strchr(rest, '?');
  size_t address_length = query != nullptr ? static_cast<size_t>(query - rest) : strlen(rest);
  // NetCopyText would cut an overlong address without a word, and the open could then go to a
  // different host, so the length is checked first.
  if (address_length > ENDPOINT_ADDRESS_SIZE - 1) return -1;
  NetCopyText(url->address, sizeof(url->address), rest, address_length);
  url->param_count = 0;
  if (query == nullptr) return 0;
  return ParseUrlParams(query + 1, url);
}

// Parameters are appended at url->param_count, so the caller must have set that count;
// ParseEndpointUrl zeroes it first. On -1 the parameters stored so far stay in the record.
int ParseUrlParams(const char* text, EndpointUrl* url) {
  if (text == nullptr || url == nullptr) return -1;
  const char* segment = text;
  for (;;) {
    const char* amp = strchr(segment, '&');
    size_t length = amp != nullptr ? static_cast<size_t>(amp - segment) : strlen(segment);
    // An empty segment ends the list; whatever follows it is ignored.
    if (length == 0) return 0;
    const char* equals = static_cast<const char*>(memchr(segment, '=', length));
    size_t key_length = equals != nullptr ? static_cast<size_t>(equals - segment) : length;
    // Only the first '=' splits: for "mode=a=b" the length is 8 and the key takes 4, which leaves
    // 8 - 4 - 1 = 3 for the value "a=b".
    size_t value_length = equals != nullptr ? length - key_length - 1 : 0;
    if (key_length > URL_KEY_SIZE - 1 || value_length > URL_VALUE_SIZE - 1) return -1;
    // The record has room for 16 parameters; a longer query part is refused
    // rather than cut, so nothing the caller wrote is silently lost.
    if (url->param_count >= URL_PARAM_MAX) return -1;
    UrlParam* param = &url->params[url->param_count];
    NetCopyText(param->key, sizeof(param->key), segment, key_length);
    NetCopyText(param->value, sizeof(param->value), equals != nullptr ? equals + 1 : "",
                value_length);
    ++url->param_count;
    if (amp == nullptr) return 0;
    segment = amp + 1;
  }
}

const SchemeEntry* FindScheme(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SchemeEntry& entry : SchemeTable) {
    if (strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

int IsDottedNumber(const char* host) {
  if (host == nullptr) return 0;
  for (; *host != '\0'; ++host) {
    if (strchr("1234567890.", *host) == nullptr) return 0;
  }
  return 1;
}

int ParseHostPort(const char* address, EndpointAddress* out, const EndpointCancel* cancel) {
  if (address == nullptr || out == nullptr) return -1;
  char host[ENDPOINT_HOST_MAX + 1] = {};
  const char* colon = strchr(address, ':');
  size_t host_length = colon != nullptr ? static_cast<size_t>(colon - address) : strlen(address);
  if (host_length > ENDPOINT_HOST_MAX) return -1;
  NetCopyText(host, sizeof(host), address, host_length);
  uint16_t port = colon != nullptr ? static_cast<uint16_t>(LeadingNumber(colon + 1) & 0xFFFFu) : 0;
  const unsigned char port_bytes[2] = {static_cast<unsigned char>(port >> 8),
                                       static_cast<unsigned char>(port & 0xFFu)};
  memcpy(&out->port, port_bytes, sizeof(out->port));
  uint32_t resolved = 0;
  if (IsDottedNumber(host)) {
    // A digits-and-dots text the conversion rejects ("", "999.0.0.1") would
    // otherwise read as 255.255.255.255, the broadcast address.
    if (os_inet_addr(host, &resolved) != OS_OK) return -1;
  } else if (ResolveHost(host, cancel, &resolved) != 0) {
    return -1;
  }
  out->address = resolved;
  return 0;
}

int32_t OpenEndpoint(const char* text, const EndpointCancel* cancel) {
  EndpointUrl url;
  if (ParseEndpointUrl(text, &url) != 0) return -1;
  const SchemeEntry* scheme = FindScheme(url.scheme);
  if (scheme == nullptr) return -1;
  OsSocketKind kind;
  if (scheme->id == SCHEME_TCP) {
    kind = OS_SOCKET_STREAM;
  } else if (scheme->id == SCHEME_UDP) {
    kind = OS_SOCKET_DATAGRAM;
  } else {
    return -1;
  }
  int32_t socket = os_socket_open(kind);
  if (socket == OS_NO_SOCKET) return -1;
  os_socket_set_nonblocking(socket);
  EndpointAddress peer = {};
  if (ParseHostPort(url.address, &peer, cancel) != 0) {
    CloseEndpoint(socket);
    return -1;
  }
  OsResult connected = os_socket_connect(socket, peer.address, peer.port);
  if (connected == OS_OK || connected == OS_ALREADY_CONNECTED) return socket;
  // A stream connect still under way is looked at once, without waiting.
  if ((connected == OS_WOULD_BLOCK || connected == OS_IN_PROGRESS) &&
      os_socket_writable_now(socket)) {
    return socket;
  }
  CloseEndpoint(socket);
  return -1;
}

int CloseEndpoint(int32_t socket) { return os_socket_close(socket) == OS_OK ? 0 : -1; }

int StartSockets() { return os_sockets_start() == OS_OK ? 1 : 0; }

int StopSockets() {
  os_sockets_stop();
  return 0;
}
