// The simulator's output: one JSON object a line, on standard output and in
// the log file, each beginning with its "event" and "ms", the milliseconds
// since the simulator started.
#ifndef LINKPROBE_TOOLS_QOS_SIM_EVENTS_H
#define LINKPROBE_TOOLS_QOS_SIM_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace qos_sim {

class EventLog {
 public:
  EventLog() : start_(std::chrono::steady_clock::now()) {}

  // Appends every later line to the file as well; false when it cannot be
  // opened for appending (errno says why).
  bool OpenFile(const std::string& path) {
    file_.open(path, std::ios::app);
    return file_.is_open();
  }
  // Writes {"event": event, "ms": ..., then the fields in their order}.
  void Emit(const char* event, const nlohmann::ordered_json& fields);
  int64_t ElapsedMs() const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::ofstream file_;
};

// The bytes as lower-case hex, two digits each, no separators.
std::string HexText(const unsigned char* bytes, size_t size);

}  // namespace qos_sim

#endif
