/*
 * Reads the log flag words and file name from the settings at each request and opens each resolved
 * path once. A map under one mutex owns the open files, their locks and the settings records, so
 * later requests for the same path share one record. Each request is also noted in the record
 * store.
 */
#include "log_settings.h"

#include <map>
#include <new>
#include <string>

#include "morfab/morfab_inspect.h"
#include "os/os.h"
#include "os/os_host.h"
#include "records.h"
#include "settings.h"
#include "sync.h"

namespace morfab {
namespace {

// Every log file opened so far, by resolved path. The files, their locks and
// settings records stay until the stand-in unloads: loggers of the host keep
// them, and a host unloads the modules that log before the stand-in.
struct LogFiles {
  Mutex mutex;
  std::map<std::string, varno::LogSettings*> by_path;

  LogFiles() = default;
  ~LogFiles() {
    // The record is deleted last, since both handles are read from it.
    for (auto& entry : by_path) {
      os_file_close(entry.second->file);
      os_lock_destroy(static_cast<OsLock*>(entry.second->lock));
      delete entry.second;
    }
  }
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;
};

LogFiles g_files;

LogFiles& Files() { return g_files; }

varno::LogSettings* OpenLogFile(const std::string& path) {
  LogFiles& files = Files();
  Hold guard(files.mutex);
  auto found = files.by_path.find(path);
  // A path seen before gives the same pointer again, without a second open or another count in
  // log_files_open.
  if (found != files.by_path.end()) return found->second;
  intptr_t file = os_file_open_append(path.c_str());
  if (file == -1) return nullptr;
  // A failure from here on releases what was already acquired and leaves the map unchanged, so a
  // later request tries again.
  OsLock* lock = os_lock_create();
  if (lock == nullptr) {
    os_file_close(file);
    return nullptr;
  }
  varno::LogSettings* settings = new (std::nothrow) varno::LogSettings{lock, file};
  if (settings == nullptr) {
    os_lock_destroy(lock);
    os_file_close(file);
    return nullptr;
  }
  files.by_path.emplace(path, settings);
  LiveCounters().log_files_open.fetch_add(1);
  return settings;
}

}  // namespace

int AnswerLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                      uint32_t* file_flags, varno::LogSettings** settings) {
  if (debugger_flags != nullptr) {
    *debugger_flags = static_cast<uint32_t>(ReadSettingInt("Log", "DebuggerFlags", 0));
  }
  if (file_flags != nullptr) {
    *file_flags = static_cast<uint32_t>(ReadSettingInt("Log", "FileFlags", 0));
  }
  varno::LogSettings* answer = nullptr;
  // A null settings pointer opens no file, and the call is then recorded with a null pointer.
  if (settings != nullptr) {
    std::string file = ReadSettingString("Log", "File");
    if (!file.empty()) {
      answer = OpenLogFile(ResolveBesideSettings(file));
    }
    *settings = answer;
  }
  AddRecord(MORFAB_RECORD_LOG_SETTINGS, module_id, answer, 1, name);
  return 1;
}

}  // namespace morfab
