/*
 * Keeps a bounded list of calls behind a mutex and a set of atomic counters, and copies both out
 * for inspection. AddRecord appends until the limit and from then on only counts; CopyRecords
 * reads without removing. LiveCounters hands the counters out for direct change, and ClearRecords
 * leaves them alone, since they describe what is live now.
 */
#include "records.h"

#include <string.h>

#include <mutex>
#include <vector>

namespace morfab {
namespace {

constexpr size_t kMaxRecords = 4096;

struct RecordStore {
  std::mutex mutex;
  std::vector<MorfabRecord> records;
  int32_t dropped = 0;
};

// Built on first use and never destroyed: service threads may still record
// while the process runs its exit handlers.
RecordStore& Store() {
  static RecordStore* store = new RecordStore;
  return *store;
}

}  // namespace

void AddRecord(int32_t kind, int32_t id, const void* pointer, int32_t result, const char* text) {
  MorfabRecord record;
  // The zeroed tail terminates the text: at most 259 of its 260 bytes are copied below.
  memset(&record, 0, sizeof record);
  record.pointer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
  record.kind = kind;
  record.id = id;
  record.result = result;
  if (text != nullptr) {
    size_t length = strnlen(text, sizeof record.text - 1);
    memcpy(record.text, text, length);
  }
  RecordStore& store = Store();
  std::lock_guard<std::mutex> guard(store.mutex);
  if (store.records.size() >= kMaxRecords) {
    ++store.dropped;
    return;
  }
  try {
    store.records.push_back(record);
  } catch (...) {
    // A failed allocation counts as a drop, so the caller sees no exception.
    ++store.dropped;
  }
}

uint32_t CopyRecords(MorfabRecord* records, uint32_t capacity) {
  RecordStore& store = Store();
  std::lock_guard<std::mutex> guard(store.mutex);
  uint32_t count = static_cast<uint32_t>(store.records.size());
  if (records != nullptr) {
    for (uint32_t i = 0; i < count && i < capacity; ++i) records[i] = store.records[i];
  }
  // The number held, not the number copied: with 10 kept and a capacity of 4, four are written and
  // 10 is returned. A null array just asks for the count.
  return count;
}

void ClearRecords() {
  RecordStore& store = Store();
  std::lock_guard<std::mutex> guard(store.mutex);
  store.records.clear();
  store.dropped = 0;
}

Counters& LiveCounters() {
  static Counters* counters = new Counters;
  return *counters;
}

void FillStats(MorfabStats* stats) {
  if (stats == nullptr) return;
  // The counters are loaded one by one, so together they are no single snapshot.
  Counters& counters = LiveCounters();
  stats->services_live = counters.services_live.load();
  stats->threads_running = counters.threads_running.load();
  stats->lookup_threads_alive = counters.lookup_threads_alive.load();
  stats->log_files_open = counters.log_files_open.load();
  RecordStore& store = Store();
  std::lock_guard<std::mutex> guard(store.mutex);
  stats->records_dropped = store.dropped;
}

}  // namespace morfab
