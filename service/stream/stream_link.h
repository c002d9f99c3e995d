// The connection to the stream's servers that a node and a sink share: a
// list of server URLs (any of them will do; the client reconnects to any),
// TLS verifying the servers against a CA file, and credentials read from a
// file (a user and password, or a NATS credentials file), never from the
// command line. No secret reaches a log line.
#ifndef LINKPROBE_SERVICE_STREAM_STREAM_LINK_H
#define LINKPROBE_SERVICE_STREAM_STREAM_LINK_H

#include <nats/nats.h>

#include <string>
#include <vector>

#include "base/settings_file.h"

namespace stream {

struct LinkSettings {
  std::vector<std::string> servers;  // nats://HOST:PORT or tls://HOST:PORT
  std::string ca_file;               // set: TLS, the servers verified against it
  std::string cert_file;             // a client certificate for servers that ask for one
  std::string key_file;
  std::string user_file;         // "user = NAME" and "password = SECRET" lines
  std::string credentials_file;  // a NATS credentials file (JWT and seed)
  std::string user;              // read from user_file
  std::string password;          // read from user_file; never logged
  double reconnect_wait_s = 0.25;
  std::string client_name;  // the connection's name as the servers show it
};

// Reads the connection's keys of [section]: servers, ca_file, cert_file,
// key_file, user_file, credentials_file. `needed_at` is the line of the
// setting that asks for the stream (0 when nothing does): servers must be
// given then. The user file is read now, so --check-config finds a missing
// one.
void ReadLinkSettings(service::SettingsReader* reader, const std::string& section, int needed_at,
                      LinkSettings* out);

// Why a connection failed, in words that name no secret.
struct LinkFault {
  std::string text;
};

// Reads a user file's two lines; false with *problem (naming no secret).
[[nodiscard]] bool ReadUserFile(const std::string& path, std::string* user, std::string* password,
                                std::string* problem);

// Connects; null with *fault when no server could be reached or it refused
// the connection (TLS, credentials). The connection reconnects by itself
// for ever once made; `options` receive the callbacks the caller sets.
using ConnectionHooks = void (*)(natsOptions* options, void* closure);
[[nodiscard]] natsConnection* Connect(const LinkSettings& settings, ConnectionHooks hooks,
                                      void* closure, LinkFault* fault);

// The servers as one text for log lines: "nats://a:1, nats://b:2".
std::string ServerList(const LinkSettings& settings);

// The library's last error in plain words (status and its detail).
std::string LastNatsError(int status);

}  // namespace stream

#endif
