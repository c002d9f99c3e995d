// The stand-in's store of calls received and its live counters, read by the
// inspection exports.
#ifndef MORFAB_RECORDS_H
#define MORFAB_RECORDS_H

#include <stdint.h>

#include <atomic>

#include "morfab/morfab_inspect.h"

namespace morfab {

void AddRecord(int32_t kind, int32_t id, const void* pointer, int32_t result, const char* text);
uint32_t CopyRecords(MorfabRecord* records, uint32_t capacity);
void ClearRecords();

// Live counters; every member changes with single atomic steps.
struct Counters {
  std::atomic<int32_t> services_live{0};
  std::atomic<int32_t> threads_running{0};
  std::atomic<int32_t> lookup_threads_alive{0};
  std::atomic<int32_t> log_files_open{0};
};
Counters& LiveCounters();
void FillStats(MorfabStats* stats);

}  // namespace morfab

#endif
