// The host door's calls that are the same on every platform: the test hooks
// and the path form. The state they set is kept by os_common.cpp.
#include "os/os_backend.h"
#include "os/os_host.h"

void os_set_debug_sink(OsDebugSink sink, void* context) { os_common_set_debug_sink(sink, context); }

void os_set_system_time_source(OsClockSource source, void* context) {
  os_common_set_system_time_source(source, context);
}

void os_set_monotonic_source(OsClockSource source, void* context) {
  os_common_set_monotonic_source(source, context);
}

void os_path_to_internal(char* path) { os_common_to_internal(path); }

int os_resolve_abandoned() { return os_common_resolve_abandoned(); }

void os_set_resolve_by_thread(bool by_thread) { os_common_set_resolve_by_thread(by_thread); }
