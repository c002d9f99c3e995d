// Endpoint texts and socket opening. A peer is named by a text of the form
// scheme://address?key=value&key=value; OpenEndpoint turns it into an open,
// connected, non-blocking socket, or -1.
#ifndef LINKPROBE_NET_ENDPOINT_H
#define LINKPROBE_NET_ENDPOINT_H

#include <stdint.h>

enum {
  ENDPOINT_SCHEME_SIZE = 16,    // at most 15 characters
  ENDPOINT_ADDRESS_SIZE = 128,  // at most 127 characters
  URL_KEY_SIZE = 32,            // at most 31 characters
  URL_VALUE_SIZE = 256,         // at most 255 characters
  URL_PARAM_MAX = 16,
  ENDPOINT_HOST_MAX = 127,
};

struct UrlParam {
  char key[URL_KEY_SIZE];
  char value[URL_VALUE_SIZE];
};

// A parsed endpoint text; lives on the caller's stack for one open.
struct EndpointUrl {
  char scheme[ENDPOINT_SCHEME_SIZE];
  char address[ENDPOINT_ADDRESS_SIZE];
  int32_t param_count;
  UrlParam params[URL_PARAM_MAX];
};

// Scheme ids; each row of SchemeTable names one. Only tcp and udp open a
// socket, the others are recognised by name and fail.
enum SchemeId : int32_t {
  SCHEME_TCP = 1,
  SCHEME_UDP = 2,
  SCHEME_UNIX = 3,
  SCHEME_PIPE = 4,
  SCHEME_FILE = 5,
  SCHEME_SHM = 6,
  SCHEME_XHTTP = 7,
};

struct SchemeEntry {
  const char* name;
  SchemeId id;
};

enum { SCHEME_TABLE_SIZE = 7 };
extern const SchemeEntry SchemeTable[SCHEME_TABLE_SIZE];

// An IPv4 socket address: address and port in network byte order.
struct EndpointAddress {
  uint32_t address;
  uint16_t port;
};

// What lets an open give up while the resolver looks a host name up: asked
// every ENDPOINT_RESOLVE_SLICE_MS while the answer is awaited, and before
// the look-up starts; true ends the open with -1 at once, and a look-up
// under way is left to the platform (it runs none of this module's code).
struct EndpointCancel {
  bool (*requested)(const void* context);
  const void* context;
};
enum { ENDPOINT_RESOLVE_SLICE_MS = 10 };

// Splits an endpoint text into scheme, address and parameters; 0 or -1.
[[nodiscard]] int ParseEndpointUrl(const char* text, EndpointUrl* url);
// Parses key=value&key=value into `url`'s parameters; 0 or -1. A query part of
// more than 16 parameters is refused with -1.
[[nodiscard]] int ParseUrlParams(const char* text, EndpointUrl* url);
// The row of SchemeTable whose name equals `name` exactly, or null.
[[nodiscard]] const SchemeEntry* FindScheme(const char* name);
// 1 when every character is one of "1234567890." (so also for an empty text).
[[nodiscard]] int IsDottedNumber(const char* host);
// host[:port] to an IPv4 socket address; 0 or -1. A digits-and-dots host that
// the dotted-quad conversion rejects fails, as an unresolvable name does. A
// host name is resolved until `cancel` (may be null) asks to stop.
[[nodiscard]] int ParseHostPort(const char* address, EndpointAddress* out,
                                const EndpointCancel* cancel = nullptr);

// A connected, non-blocking socket for the endpoint text, or -1 (no socket is
// left open then). `cancel` (may be null) can stop the resolve of a host
// name, the one step of an open that waits.
[[nodiscard]] int32_t OpenEndpoint(const char* text, const EndpointCancel* cancel = nullptr);
// Closes a socket; answers 0, or -1 when it was none or the system refused.
int CloseEndpoint(int32_t socket);

// Starts the socket library (version 2.0 on Windows): 1 when started, so that
// one StopSockets is owed; 0 when the start failed.
int StartSockets();
// Stops the socket library once; answers 0.
int StopSockets();

#endif  // LINKPROBE_NET_ENDPOINT_H
