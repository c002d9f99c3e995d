#include "base/service_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace service {
namespace {

const char* g_program = "qos-service";

}  // namespace

void SetLogProgram(const char* program) { g_program = program; }

void LogEvent(const char* format, ...) {
  char line[2048];
  timeval now{};
  gettimeofday(&now, nullptr);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  int used =
      snprintf(line, sizeof(line), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s: ", parts.tm_year + 1900,
               parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
               static_cast<int>(now.tv_usec / 1000), g_program);
  if (used < 0) return;
  va_list args;
  va_start(args, format);
  const int text =
      vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used) - 1, format, args);
  va_end(args);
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

}  // namespace service
