#include "base/service_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace service {
namespace {

enum class Level { kError, kWarning, kInfo };

const char* g_program = "qos-service";
bool g_journal = false;

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected
// to the journal. Standard error is that stream only when both match: a
// redirection in the unit's command line keeps the variable, not the stream.
bool StandardErrorIsJournal() {
  const char* stream = getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (!stream || sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat status {};
  if (fstat(2, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

// The syslog priority journald reads from "<N>", and the word in the line.
int Priority(Level level) { return level == Level::kError ? 3 : level == Level::kWarning ? 4 : 6; }
const char* Word(Level level) {
  return level == Level::kError ? "error" : level == Level::kWarning ? "warning" : "info";
}

void Write(Level level, const char* format, va_list args) {
  char line[2048];
  timeval now{};
  gettimeofday(&now, nullptr);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  int used = 0;
  if (g_journal) used = snprintf(line, sizeof(line), "<%d>", Priority(level));
  const int head =
      snprintf(line + used, sizeof(line) - static_cast<size_t>(used),
               "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s: %s: ", parts.tm_year + 1900,
               parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
               static_cast<int>(now.tv_usec / 1000), g_program, Word(level));
  if (head < 0) return;
  used += head;
  const int text =
      vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used) - 1, format, args);
  if (text > 0) used += text;
  if (used > static_cast<int>(sizeof(line)) - 2) used = static_cast<int>(sizeof(line)) - 2;
  // One event, one line: line feeds and tabs in a message (a database's
  // error text has them) become spaces.
  for (int i = 0; i < used; ++i) {
    if (line[i] == '\n' || line[i] == '\r' || line[i] == '\t') line[i] = ' ';
  }
  line[used++] = '\n';
  // One write per line: lines of concurrent threads stay whole.
  ssize_t written = write(2, line, static_cast<size_t>(used));
  (void)written;
}

}  // namespace

void SetLogProgram(const char* program) {
  g_program = program;
  g_journal = StandardErrorIsJournal();
}

void LogEvent(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(Level::kInfo, format, args);
  va_end(args);
}

void LogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(Level::kWarning, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(Level::kError, format, args);
  va_end(args);
}

}  // namespace service
