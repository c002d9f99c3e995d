// The connection to the stream's servers that a node and a sink share: a
// list of server URLs (any of them will do; the client reconnects to any),
// TLS verifying the servers against a CA file, and credentials read from a
// file (a user and password, or a NATS credentials file), never from the
// command line. No secret reaches a log line.
#ifndef LINKPROBE_SERVICE_STREAM_STREAM_LINK_H
#define LINKPROBE_SERVICE_STREAM_STREAM_LINK_H

#include <nats/nats.h>

#include <string>
#include <utility>
#include <vector>

#include "base/settings_file.h"
#include "base/settings_table.h"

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
  // Where ca_file, cert_file, key_file and credentials_file stand, for a
  // file found unreadable before connecting.
  std::vector<service::SettingSpot> file_spots;
};

// Whether the files the connection reads (CA, certificate and key, NATS
// credentials) can be read, without connecting (the servers may be slow to
// answer, or away); empty when they can, else the fault at its key.
std::string LinkFilesProblem(const LinkSettings& settings);

// Why a server URL is refused (not nats:// or tls://, or carrying a user or
// password); empty when it is taken.
std::string ServerUrlProblem(const std::string& url);

// Reads a user file's two lines; false with *problem (naming no secret).
[[nodiscard]] bool ReadUserFile(const std::string& path, std::string* user, std::string* password,
                                std::string* problem);

// The connection's rows of [section] in a program's settings table: servers,
// ca_file, cert_file, key_file, user_file, credentials_file. `link` answers
// the LinkSettings: [](auto* s) { return &s->publish.link; }. `needed`
// answers whether the settings ask for the stream, and where (the key that
// does): servers must be given then. The user file is read with its key, so
// --check-config finds a missing one.
template <typename S, typename L, typename N>
void LinkRows(service::SettingsTable<S>* t, const char* section, L link, N needed) {
  t->CustomList(
       section, "servers", "list of nats://HOST:PORT or tls://HOST:PORT",
       [link](S* s) { link(s)->servers.clear(); },
       [link](const std::string& value, S* s) -> std::string {
         if (service::SplitList(value).empty()) return "the stream needs at least one server URL";
         for (const std::string& url : service::SplitList(value)) {
           const std::string problem = ServerUrlProblem(url);
           if (!problem.empty()) return problem;
           link(s)->servers.push_back(url);
         }
         return "";
       },
       [link](const S& s) { return service::JoinList(link(&s)->servers); })
      .Help("the stream's servers, any of which will do; no user or password in a URL");
  t->Text(section, "ca_file", 0, [link](auto* s) {
     return &link(s)->ca_file;
   }).Help("given: TLS, the servers verified against this CA file");
  t->Text(section, "cert_file", 0, [link](auto* s) {
     return &link(s)->cert_file;
   }).Help("a client certificate for servers that ask for one (with key_file)");
  t->Text(section, "key_file", 0, [link](auto* s) {
     return &link(s)->key_file;
   }).Help("the client certificate's key");
  t->Custom(
       section, "user_file", "path",
       [link](const std::string& value, S* s) -> std::string {
         LinkSettings* l = link(s);
         l->user_file = value;
         std::string problem;
         if (!ReadUserFile(value, &l->user, &l->password, &problem)) return problem;
         return "";
       },
       [link](const S& s) { return link(&s)->user_file; })
      .Help("a file of two lines, \"user = NAME\" and \"password = SECRET\"");
  t->Text(section, "credentials_file", 0, [link](auto* s) {
     return &link(s)->credentials_file;
   }).Help("a NATS credentials file (JWT and seed), instead of user_file");
  const std::string sec = section;
  t->Locate([sec, link](const service::SettingsCheck& check, S* s) {
    LinkSettings* l = link(s);
    l->file_spots.clear();
    for (const char* key : {"ca_file", "cert_file", "key_file", "credentials_file"}) {
      l->file_spots.push_back(check.Spot(sec, key));
    }
  });
  t->Check([sec, link, needed](const S& s, service::SettingsCheck* check) {
    const LinkSettings& l = *link(&s);
    std::pair<std::string, std::string> asker;
    // Given, the key's own value says what is wrong with it.
    if (needed(s, &asker) && check->LineOf(sec, "servers") == 0) {
      check->Fail(sec, "servers", check->LineOf(asker.first, asker.second),
                  "the stream needs at least one server URL");
    }
    if (l.cert_file.empty() != l.key_file.empty()) {
      const char* key = l.cert_file.empty() ? "key_file" : "cert_file";
      check->Fail(sec, key, check->LineOf(sec, key), "cert_file and key_file go together");
    }
    if (!l.user_file.empty() && !l.credentials_file.empty()) {
      check->Fail(sec, "credentials_file", check->LineOf(sec, "credentials_file"),
                  "either user_file or credentials_file, not both");
    }
  });
}

// Why a connection failed, in words that name no secret.
struct LinkFault {
  std::string text;
};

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
