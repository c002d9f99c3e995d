// Logging of the service programs: one line per event on standard error,
// "2027-01-03T11:50:00.123Z qos-node: text", written with one call so lines
// of different threads never mix.
#ifndef LINKPROBE_SERVICE_BASE_SERVICE_LOG_H
#define LINKPROBE_SERVICE_BASE_SERVICE_LOG_H

namespace service {

// Names the program in every line; call once at start.
void SetLogProgram(const char* program);

// One event, formatted as printf does; a line feed is added. Lines longer
// than 2 KiB are cut.
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace service

#endif
