/*
 * Gets a NATS connection from its settings: reads a user name and password from a small file,
 * checks that the configured files open and that a server URL has an accepted form, and sets up
 * the client and connects. The two checks answer a problem as text, empty when there is none.
 * Connect() runs neither check and does not read the user file; it takes the settings as they
 * stand.
 */
#include "stream/stream_link.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stream {
namespace {

constexpr size_t kUserFileMost = 64 * 1024;

// The carriage return is in the set so that lines ending in CR LF read like the others.
std::string Trim(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The whole of a small regular file; opened so that a pipe or a device
// cannot make the open wait.
bool ReadSmallFile(const std::string& path, std::string* out, std::string* problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *problem = strerror(errno);
    return false;
  }
  struct stat info;
  // Asked of the open descriptor, not the path, so the file checked is the one read. The size
  // counts only once fstat has succeeded.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<size_t>(info.st_size) <= kUserFileMost;
  if (!ok) *problem = "not a regular file of at most 64 KiB";
  out->clear();
  char chunk[4096];
  while (ok) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    // The limit is tested again on what is really read, because the file can grow after fstat. A
    // negative n is caught first, before the cast could turn it into a huge size.
    if (n < 0 || out->size() + static_cast<size_t>(n) > kUserFileMost) {
      *problem = n < 0 ? strerror(errno) : "longer than 64 KiB";
      ok = false;
      break;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

}  // namespace

bool ReadUserFile(const std::string& path, std::string* user, std::string* password,
                  std::string* problem) {
  std::string text;
  std::string why;
  if (!ReadSmallFile(path, &text, &why)) {
    *problem = path + ": cannot read the user file: " + why;
    return false;
  }
  // Cleared only once the file has been read; a fault in a later line can leave one of the two
  // filled.
  user->clear();
  password->clear();
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then lands past the end and stops the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string entry = Trim(text.substr(start, end - start));
    start = end + 1;
    // Blank and comment lines are counted too, so the number in a message matches the file.
    ++line;
    if (entry.empty() || entry[0] == '#' || entry[0] == ';') continue;
    // Split at the first equals sign, so a password may hold more of them: "password = a=b" gives
    // "a=b". A line without one gets an empty value and is refused below. When a key comes twice,
    // the later line wins.
    const size_t equals = entry.find('=');
    const std::string key = equals == std::string::npos ? entry : Trim(entry.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : Trim(entry.substr(equals + 1));
    if ((key != "user" && key != "password") || value.empty()) {
      // The line's text could be a secret: only its number is named.
      *problem =
          path + ":" + std::to_string(line) + ": not \"user = NAME\" or \"password = SECRET\"";
      return false;
    }
    (key == "user" ? *user : *password) = value;
  }
  if (user->empty() || password->empty()) {
    *problem = path + ": the user file needs a user line and a password line";
    return false;
  }
  return true;
}

std::string LinkFilesProblem(const LinkSettings& settings) {
  // The order matters: file_spots is indexed by the same positions, and a shorter file_spots just
  // leaves the place out of the message.
  const std::string* files[] = {&settings.ca_file, &settings.cert_file, &settings.key_file,
                                &settings.credentials_file};
  for (size_t i = 0; i < 4; ++i) {
    if (files[i]->empty()) continue;
    // Opened only: a CA bundle may be larger than a user file.
    const int fd = open(files[i]->c_str(), O_RDONLY | O_CLOEXEC);
    // Not called after a failed open, so errno still holds the open's reason below.
    if (fd >= 0) close(fd);
    if (fd < 0) {
      const std::string problem = "cannot read " + *files[i] + ": " + strerror(errno);
      return i < settings.file_spots.size() ? settings.file_spots[i].Fault(problem) : problem;
    }
  }
  return "";
}

std::string ServerUrlProblem(const std::string& url) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  const bool scheme = url.rfind("nats://", 0) == 0 || url.rfind("tls://", 0) == 0;
  if (!scheme) return service::QuotedValue(url) + " is not nats://HOST:PORT or tls://HOST:PORT";
  // A password in a URL would reach the process list's view of the
  // settings and the client's log lines.
  if (url.find('@') != std::string::npos) {
    return "a server URL carries no user or password: put them in user_file";
  }
  return "";
}

std::string ServerList(const LinkSettings& settings) {
  std::string list;
  for (const std::string& url : settings.servers) list += (list.empty() ? "" : ", ") + url;
  return list;
}

// The client keeps its last error per thread, so call this on the thread that failed, before
// another client call.
std::string LastNatsError(int status) {
  natsStatus last = NATS_OK;
  const char* found = nats_GetLastError(&last);
  std::string detail = found ? found : "";
  // The client names its own source line, "(conn.c:733): ": nothing a user
  // can act on.
  const size_t open = detail.find('(');
  const size_t close = detail.find("): ", open == std::string::npos ? 0 : open);
  // With no ".c:" the search gives npos, which is not below close, so other text in brackets
  // stays. "(conn.c:733): timeout" loses its first 14 characters and leaves "timeout".
  if (open != std::string::npos && close != std::string::npos && detail.find(".c:", open) < close) {
    detail.erase(open, close + 3 - open);
  }
  std::string text = natsStatus_GetText(static_cast<natsStatus>(status));
  if (!detail.empty() && text != detail) text += ": " + detail;
  return text;
}

// Answers a connection the caller owns, or null with fault->text set. Each step runs only while
// status is NATS_OK, so the first failure is the one reported.
natsConnection* Connect(const LinkSettings& settings, ConnectionHooks hooks, void* closure,
                        LinkFault* fault) {
  natsOptions* options = nullptr;
  natsStatus status = natsOptions_Create(&options);
  std::vector<const char*> urls;
  for (const std::string& url : settings.servers) urls.push_back(url.c_str());
  const char* step = "the client's options";
  if (status == NATS_OK) {
    status = natsOptions_SetServers(options, urls.data(), static_cast<int>(urls.size()));
  }
  // A negative limit means the client keeps trying to reconnect for good.
  if (status == NATS_OK) status = natsOptions_SetMaxReconnect(options, -1);
  if (status == NATS_OK) {
    // The client wants whole milliseconds: 0.25 s becomes 250.
    status = natsOptions_SetReconnectWait(options,
                                          static_cast<int64_t>(settings.reconnect_wait_s * 1000));
  }
  if (status == NATS_OK && !settings.client_name.empty()) {
    status = natsOptions_SetName(options, settings.client_name.c_str());
  }
  if (status == NATS_OK && !settings.ca_file.empty()) {
    step = "the CA file";
    status = natsOptions_SetSecure(options, true);
    if (status == NATS_OK) {
      status = natsOptions_LoadCATrustedCertificates(options, settings.ca_file.c_str());
    }
  }
  if (status == NATS_OK && !settings.cert_file.empty()) {
    step = "the client certificate";
    status = natsOptions_LoadCertificatesChain(options, settings.cert_file.c_str(),
                                               settings.key_file.c_str());
  }
  if (status == NATS_OK && !settings.user.empty()) {
    status = natsOptions_SetUserInfo(options, settings.user.c_str(), settings.password.c_str());
  }
  if (status == NATS_OK && !settings.credentials_file.empty()) {
    step = "the credentials file";
    // No separate seed file: the credentials file holds both the token and the seed.
    status = natsOptions_SetUserCredentialsFromFiles(options, settings.credentials_file.c_str(),
                                                     nullptr);
  }
  // Last before connecting, so a hook can override what was set above.
  if (status == NATS_OK && hooks) hooks(options, closure);
  natsConnection* connection = nullptr;
  if (status != NATS_OK) {
    fault->text = std::string("cannot set up ") + step + ": " + LastNatsError(status);
  } else {
    status = natsConnection_Connect(&connection, options);
    if (status != NATS_OK) {
      fault->text = "cannot connect to the stream's servers (" + ServerList(settings) +
                    "): " + LastNatsError(status);
      connection = nullptr;
    }
  }
  // The connection keeps its own copy of the options, so they are freed whether or not it was
  // made.
  natsOptions_Destroy(options);
  return connection;
}

}  // namespace stream
