// The trace log. The logger that looks up the loaded factory module itself is
// built in the module layer (framework_refs.cpp); this file holds the rest.
#include "util/trace_log.h"

#include <string.h>

#include <atomic>

#include "os/os.h"
#include "util/locks.h"
#include "varno/services.h"

namespace {

std::atomic<int32_t> g_process_id{-1};
// The running number of file lines, shared by every logger of the module.
std::atomic<int32_t> g_line_counter{0};

const int kPrefixedSize = 256;

// The flag words may be changed by the framework on another thread.
uint32_t ReadFlags(const uint32_t* flags) { return __atomic_load_n(flags, __ATOMIC_RELAXED); }

// A prefixed format text cut at its buffer's end may end inside a conversion
// ("...%", "...%0l"); the runtime's behaviour for that is undefined, so the
// unfinished conversion is dropped.
void DropUnfinishedConversion(char* format) {
  for (char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    char* start = p++;
    while (*p != '\0' && strchr("-+ #0123456789.*hlLqjzt'I", *p) != nullptr) ++p;
    if (*p == '\0') {
      *start = '\0';
      return;
    }
  }
}

}  // namespace

TraceLogger::TraceLogger(int32_t module_number, const char* name, varno::IComponentFactory* factory)
    : m_uDebuggerFlags(0),
      m_uFileFlags(0),
      m_hFile(-1),
      m_pLock(nullptr),
      m_nModuleNumber(module_number) {
  int32_t unset = -1;
  g_process_id.compare_exchange_strong(unset, os_process_id());
  if (factory == nullptr) return;
  varno::LogSettings* settings = nullptr;
  factory->GetLogSettings(name != nullptr ? name : "", module_number, &m_uDebuggerFlags,
                          &m_uFileFlags, &settings);
  if (settings != nullptr) {
    m_pLock = settings->lock;
    m_hFile = settings->file;
  }
}

void WriteTrace(TraceLogger* logger, const char* format, ...) {
  if (logger == nullptr || format == nullptr) return;
  const bool to_debugger = (ReadFlags(&logger->m_uDebuggerFlags) & varno::kLogOutputOn) != 0;
  const bool to_file = (ReadFlags(&logger->m_uFileFlags) & varno::kLogOutputOn) != 0;
  if (!to_debugger && !to_file) return;

  // The caller's format text becomes part of a new format text; its
  // conversions are filled in the next step.
  char prefixed[kPrefixedSize] = {};
  if (FormatText(prefixed, kPrefixedSize, kPrefixedSize - 1, "[T%d][M%d][%s]%s\n", os_thread_id(),
                 logger->m_nModuleNumber, "Trace", format) < 0) {
    DropUnfinishedConversion(prefixed);
  }
  char line[kMessageSize] = {};
  va_list args;
  va_start(args, format);
  BoundedFormat(line, kMessageSize, kMessageSize - 1, prefixed, args);
  va_end(args);

  if (to_debugger) os_debug_output(line);
  if (to_file) AppendLogLine(logger, line);
}

void AppendLogLine(TraceLogger* logger, const char* trace_line) {
  if (logger == nullptr || trace_line == nullptr) return;
  LockGuard hold(static_cast<OsLock*>(logger->m_pLock));
  if (logger->m_hFile != -1) {
    int error = 0;
    if (os_file_seek_end(logger->m_hFile, &error) != OS_OK) {
      char message[kMessageSize] = {};
      FormatText(message, kMessageSize, kMessageSize - 1,
                 "Set log file pointer at end fail , error id = %d !\n", error);
      os_debug_output(message);
    } else {
      int hour = 0;
      int minute = 0;
      int second = 0;
      os_local_time(os_time_now(), &hour, &minute, &second);
      // One atomic step reads and advances the number, with or without the
      // framework's lock, so two writers never share a number.
      const int32_t number = g_line_counter.fetch_add(1);
      char file_line[kMessageSize] = {};
      FormatText(file_line, kMessageSize, kMessageSize - 1, "%d\t%02d:%02d:%02d\t[P%d]%s", number,
                 hour, minute, second, g_process_id.load(), trace_line);
      os_file_write(logger->m_hFile, file_line, static_cast<int>(strlen(file_line)), nullptr);
    }
  }
}

int32_t TraceLineCounter() { return g_line_counter.load(); }
