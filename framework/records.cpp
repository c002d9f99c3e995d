/*
 * Keeps a bounded list of received calls under a mutex, beside atomic counters that callers change
 * directly through LiveCounters. Clearing the list resets the dropped count but leaves those
 * counters alone.
 */
#include "records.h"

#include <string.h>

#include <vector>

#include "sync.h"

namespace morfab {
namespace {

constexpr size_t kMaxRecords = 4096;

struct RecordStore {
  Mutex mutex;
  std::vector<MorfabRecord> records;
  int32_t dropped = 0;
};

// Made when the stand-in loads and freed when it unloads: by then every
// service is given back and its threads have ended.
RecordStore g_store;
Counters g_counters;

RecordStore& Store() { return g_store; }

}  // namespace

void AddRecord(int32_t kind, int32_t id, const void* pointer, int32_t result, const char* text) {
  MorfabRecord record;
  // Zeroing first also terminates the text: of 300 characters 259 are copied and the last byte
  // stays 0.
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
  Hold guard(store.mutex);
  // Once 4096 records are kept, a new one is only counted and the older ones stay.
  if (store.records.size() >= kMaxRecords) {
    ++store.dropped;
    return;
  }
  store.records.push_back(record);
}

uint32_t CopyRecords(MorfabRecord* records, uint32_t capacity) {
  RecordStore& store = Store();
  Hold guard(store.mutex);
  uint32_t count = static_cast<uint32_t>(store.records.size());
  if (records != nullptr) {
    // With 10 records kept and a capacity of 4, four are copied and 10 is returned; a null array
    // just asks for the number.
    for (uint32_t i = 0; i < count && i < capacity; ++i) records[i] = store.records[i];
  }
  return count;
}

void ClearRecords() {
  RecordStore& store = Store();
  Hold guard(store.mutex);
  store.records.clear();
  store.dropped = 0;
}

Counters& LiveCounters() { return g_counters; }

void FillStats(MorfabStats* stats) {
  if (stats == nullptr) return;
  Counters& counters = LiveCounters();
  stats->services_live = counters.services_live.load();
  stats->threads_running = counters.threads_running.load();
  stats->lookup_threads_alive = counters.lookup_threads_alive.load();
  stats->log_files_open = counters.log_files_open.load();
  RecordStore& store = Store();
  // Only the dropped count needs this lock; the counters above are loaded one by one and may not
  // match a single moment.
  Hold guard(store.mutex);
  stats->records_dropped = store.dropped;
}

}  // namespace morfab
