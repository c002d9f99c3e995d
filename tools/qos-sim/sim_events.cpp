#include "sim_events.h"

#include <stdio.h>

#include "qos_json.h"

namespace qos_sim {

int64_t EventLog::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

void EventLog::Emit(const char* event, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line = {{"event", event}, {"ms", ElapsedMs()}};
  for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  // The log file first: a reader of standard output may be gone already.
  const std::string text = qos_json::Dump(line);
  if (file_) file_ << text << "\n" << std::flush;
  fprintf(stdout, "%s\n", text.c_str());
  fflush(stdout);
}

std::string HexText(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace qos_sim
