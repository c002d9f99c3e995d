// Addresses as the service's settings and command lines write them: a dotted
// IPv4 address ("127.0.0.2") and an endpoint "ADDRESS:PORT". Every reader of
// either goes through these, so a bad value is named one way everywhere.
#ifndef LINKPROBE_SERVICE_BASE_ENDPOINT_H
#define LINKPROBE_SERVICE_BASE_ENDPOINT_H

#include <stdint.h>

#include <string>

namespace service {

// Four numbers 0-255 separated by dots, nothing else; the address in host
// byte order into *host_order.
bool ParseDottedAddress(const std::string& text, uint32_t* host_order);

// "ADDRESS:PORT" with a port from `lowest_port` to 65535 (0 where the
// system may choose the port, 1 where a peer's port is named).
bool ParseEndpoint(const std::string& text, uint16_t lowest_port, std::string* address,
                   uint16_t* port);

// What is said of a text that is not an address or not an endpoint:
//   "\"127.0.0.300\" is not a dotted IPv4 address"
//   "\"127.0.0.1\" is not ADDRESS:PORT (a dotted IPv4 address and a port)"
// with "; IPv6 is not supported, the service speaks IPv4 only" added where
// the text looks like an IPv6 address.
std::string NotAnAddress(const std::string& text);
std::string NotAnEndpoint(const std::string& text);

}  // namespace service

#endif
