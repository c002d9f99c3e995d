// The simulator's output: one JSON object a line, on standard output and in
// the log file, each beginning with its "event" and "ms", the milliseconds
// since the simulator started.
#ifndef LINKPROBE_TOOLS_QOS_SIM_EVENTS_H
#define LINKPROBE_TOOLS_QOS_SIM_EVENTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace qos_sim {

class EventLog {
 public:
  EventLog() : start_(std::chrono::steady_clock::now()) {}
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Appends every later line to the file as well; false with the problem
  // ("cannot write \"PATH\": REASON") when it cannot be opened for appending.
  bool OpenFile(const std::string& path, std::string* problem);
  // Writes {"event": event, "ms": ..., then the fields in their order}.
  void Emit(const char* event, const nlohmann::ordered_json& fields);
  int64_t ElapsedMs() const;
  // Empty while every line reached the file; else why one did not, as
  // OpenFile says it. The file takes no line after the first it refused.
  const std::string& FileProblem() const { return file_problem_; }

 private:
  std::chrono::steady_clock::time_point start_;
  std::string path_;
  FILE* file_ = nullptr;
  std::string file_problem_;
};

// The bytes as lower-case hex, two digits each, no separators.
std::string HexText(const unsigned char* bytes, size_t size);

}  // namespace qos_sim

#endif
