// Inspection entries of the Morfab framework stand-in, for tests and the host
// tool. They are plain C exports next to CreateComponent; a program loads
// Morfab with the OS layer and finds them by name.
#ifndef MORFAB_INSPECT_H
#define MORFAB_INSPECT_H

#include <stdint.h>

extern "C" {

// What a record notes.
enum MorfabRecordKind {
  MORFAB_RECORD_GET_SERVICE = 1,        // id: service id; pointer: the service or 0; text: path
  MORFAB_RECORD_RETURN_SERVICE = 2,     // id: service id or -1; pointer: service; result: answer
  MORFAB_RECORD_MODULE_EMPTIED = 3,     // pointer: the module handle
  MORFAB_RECORD_REGISTER_INSTANCE = 4,  // id: component id; pointer: the instance
  MORFAB_RECORD_LOG_SETTINGS = 5,       // id: module id; pointer: settings record or 0; text: name
};

// One call the component factory (or its service) received, in arrival order.
struct MorfabRecord {
  uint64_t pointer;
  int32_t kind;  // MorfabRecordKind
  int32_t id;
  int32_t result;
  char text[260];  // cut to 259 characters
};

// Counters of what the stand-in holds right now.
struct MorfabStats {
  int32_t services_live;         // handed out by get-service and not yet returned (361 not counted)
  int32_t threads_running;       // thread-service threads between start and the end of OnThreadExit
  int32_t lookup_threads_alive;  // host-lookup worker threads not yet ended
  int32_t log_files_open;        // log files opened by get-log-settings (kept open)
  int32_t records_dropped;       // records not kept because the store was full
};

// Copies up to `capacity` records, oldest first; answers the number kept
// (at most 4096; later calls are counted in records_dropped).
typedef uint32_t (*MorfabGetRecordsFn)(MorfabRecord* records, uint32_t capacity);
// Forgets every record kept so far (and the dropped count).
typedef void (*MorfabClearRecordsFn)();
typedef void (*MorfabGetStatsFn)(MorfabStats* stats);
}

#endif
