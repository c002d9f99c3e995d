/*
 * Writes each event as one JSON line, to the log file if OpenFile opened one and then to standard
 * output. A failed file write is remembered and stops only the file, so events still go to
 * standard output and the run can check FileProblem. Elapsed times count from the log's
 * construction.
 */
#include "sim_events.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "command_line.h"
#include "qos_json.h"
#include "tool_files.h"

namespace qos_sim {

EventLog::~EventLog() {
  if (file_ != nullptr) fclose(file_);
}

bool EventLog::OpenFile(const std::string& path, std::string* problem) {
  errno = 0;
  file_ = fopen(path.c_str(), "ab");
  if (file_ == nullptr) {
    *problem = lptool::OpenProblem("write", path, errno);
    return false;
  }
  path_ = path;
  return true;
}

int64_t EventLog::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

void EventLog::Emit(const char* event, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line = {{"event", event}, {"ms", ElapsedMs()}};
  // Assigning by key appends after event and ms; a field with either of those names would replace
  // that value in place.
  for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  // The log file first: a reader of standard output may be gone already.
  const std::string text = qos_json::Dump(line);
  if (file_ != nullptr) {
    errno = 0;
    // Flushed line by line: a reader follows the file while the run goes on.
    if (fputs(text.c_str(), file_) < 0 || fputc('\n', file_) == EOF || fflush(file_) != 0) {
      const int error_number = errno;
      file_problem_ = "cannot write " + lptool::Quoted(path_) + ": " +
                      (error_number != 0 ? strerror(error_number) : "a write failed");
      // Clearing the pointer after closing keeps later events off the file and the destructor from
      // closing it twice.
      fclose(file_);
      file_ = nullptr;
    }
  }
  fprintf(stdout, "%s\n", text.c_str());
  fflush(stdout);
}

std::string HexText(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x75 gives '7' from the shift and '5' from the mask.
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace qos_sim
