// What a store's opening would refuse, tried without changing anything: the
// folder a file store writes in exists and the running user may write in it,
// a file that is there may be written, PostgreSQL takes the connection.
// Nothing is made, so --check-config leaves no file behind.
#include <errno.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "report/report_store.h"

namespace service {
namespace {

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry ? std::string(entry->pw_name) : "uid " + std::to_string(uid);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the running user may not write `what` ("in the folder X", "to the
// file X"), in the words an operator acts on: whose it is and who the
// program runs as.
std::string NotWritable(const std::string& what, const struct stat& st, int error) {
  if (error != EACCES && error != EPERM) return "cannot write " + what + ": " + strerror(error);
  return "cannot write " + what + ": it belongs to " + UserName(st.st_uid) +
         " and the node runs as " + UserName(geteuid()) +
         " (give it to the node's user, or let the unit's StateDirectory= make it)";
}

// The folder a file is to be made in: there, a folder, and writable.
StoreResult CheckFolder(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return StoreResult::Fatal("the folder " + folder + " does not exist");
    return StoreResult::Fatal("cannot reach the folder " + folder + ": " + strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return StoreResult::Fatal(folder + " is not a folder");
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return StoreResult::Fatal(NotWritable("in the folder " + folder, st, errno));
  }
  return StoreResult::Ok();
}

// A file that may be there already and must then be writable, in a folder
// the program can write in when it is not (SQLite also keeps its journal
// beside the database, so its folder must be writable either way).
StoreResult CheckFile(const std::string& path, int mode, bool folder_always) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return CheckFolder(FolderOf(path));
    return StoreResult::Fatal("cannot reach " + path + ": " + strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return StoreResult::Fatal(path + " is a folder, not a file");
  if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0) {
    return StoreResult::Fatal(NotWritable("to the file " + path, st, errno));
  }
  return folder_always ? CheckFolder(FolderOf(path)) : StoreResult::Ok();
}

StoreResult CheckPostgres(const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  StoreResult result = StoreResult::Ok();
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    std::string reason = conn ? PQerrorMessage(conn) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    result = StoreResult::Retry("cannot connect to the PostgreSQL database: " + reason);
  }
  PQfinish(conn);
  return result;
}

}  // namespace

StoreResult CheckStore(const StoreSettings& settings) {
  if (settings.backend == "sqlite") {
    StoreResult result = CheckFile(settings.path, R_OK | W_OK, true);
    if (!result.ok())
      result.text = "cannot open the database " + settings.path + ": " + result.text;
    return result;
  }
  if (settings.backend == "jsonl") {
    if (settings.path.empty() || settings.path == "-") return StoreResult::Ok();
    StoreResult result = CheckFile(settings.path, W_OK, false);
    if (!result.ok())
      result.text = "cannot open " + settings.path + " for appending: " + result.text;
    return result;
  }
  if (settings.backend == "postgresql") return CheckPostgres(settings.conninfo);
  // nats: the node tries the files its connection reads
  // (stream::LinkFilesProblem); the servers are asked at start only.
  return StoreResult::Ok();
}

}  // namespace service
