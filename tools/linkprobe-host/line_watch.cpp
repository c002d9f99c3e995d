#include "line_watch.h"

#include <stdio.h>
#include <stdlib.h>

namespace lphost {
namespace {

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The number after "key" (as "refused=") in the line, 0 when there is none.
int NumberAfter(const std::string& line, size_t from, const char* key) {
  const size_t at = line.find(key, from);
  if (at == std::string::npos) return 0;
  return std::atoi(line.c_str() + at + std::char_traits<char>::length(key));
}

}  // namespace

void LineWatch::Receive(const char* text, size_t length, void* self) {
  static_cast<LineWatch*>(self)->Feed(text, length);
}

WatchCounts LineWatch::Counts() {
  std::lock_guard<std::mutex> hold(mutex_);
  return counts_;
}

void LineWatch::Feed(const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (echo_) {
    fwrite(text, 1, length, stdout);
    fflush(stdout);
  }
  // A piece may end in the middle of a line: after "ab\ncd" the line "ab" is counted, and "cd"
  // stays in partial_ until its newline arrives.
  partial_.append(text, length);
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    Line(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
  changed_.notify_all();
}

void LineWatch::Line(const std::string& line) {
  // "[T<thread>][M1389][Trace]<text>"
  static const char kTag[] = "[M1389][Trace]";
  size_t tag = line.find(kTag);
  if (tag == std::string::npos) return;
  size_t at = tag + sizeof(kTag) - 1;
  if (StartsWith(line, at, "[LinkProbe]_OnStartReport over bred=")) {
    ++counts_.reports_over;
  } else if (StartsWith(line, at, "[LinkProbe]_OnStartReport Error m_hXqosHandler=0")) {
    ++counts_.reports_without_handle;
  } else if (StartsWith(line, at, "[LinkProbe]_OnStartReport node=")) {
    ++counts_.reports_sent;
  } else if (StartsWith(line, at, "[LinkProbe]_OnStartReport Error ret=")) {
    ++counts_.reports_failed;
  } else if (StartsWith(line, at, "[LinkProbe]_Run queue has room again, reports dropped total=")) {
    counts_.reports_refused += NumberAfter(line, at, "total=");
  } else if (StartsWith(line, at, "[CLinkProbe]_Uninitialize Error queued events dropped")) {
    counts_.reports_refused += NumberAfter(line, at, "refused=");
    counts_.reports_dropped += NumberAfter(line, at, "reports=");
  } else if (StartsWith(line, at, "[CLinkProbe]_OnCreateQos Retry in ")) {
    ++counts_.retries_planned;
  } else if (StartsWith(line, at, "[CLinkProbe]_OnCreateQos Out bRed=")) {
    ++counts_.creations;
    if (StartsWith(line, at, "[CLinkProbe]_OnCreateQos Out bRed=1")) ++counts_.created;
  } else if (StartsWith(line, at, "[CLinkProbe]_OnThreadEntry Lookup host err")) {
    ++counts_.lookup_refused;
  }
}

}  // namespace lphost
