// Logging of the service programs: one line per event on standard error,
// "2027-01-03T11:50:00.123Z qos-node: warning: text", written with one call
// so lines of different threads never mix. Each line has a level: error (a
// fault: something did not work), warning (something an operator should
// look at: drops, a node gone silent, a setting that waits for a restart),
// info (everything else). Under systemd, when standard error is the
// journal's stream, each line starts with the "<N>" priority journald reads
// (3 error, 4 warning, 6 info), so `journalctl -p warning` shows the faults
// alone.
#ifndef LINKPROBE_SERVICE_BASE_SERVICE_LOG_H
#define LINKPROBE_SERVICE_BASE_SERVICE_LOG_H

namespace service {

// Names the program in every line and looks whether standard error is the
// journal's stream; call once at start.
void SetLogProgram(const char* program);

// One event, formatted as printf does; a line feed is added. Lines longer
// than 2 KiB are cut. LogEvent writes at the info level.
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace service

#endif
