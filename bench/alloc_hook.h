// Counts heap use in the benchmark programs: malloc, calloc, realloc, the
// aligned forms and free are replaced in the program (and so, through symbol
// interposition, in every library it loads, the module included), and every
// call is counted per thread and in total. operator new goes through malloc.
#ifndef LINKPROBE_BENCH_ALLOC_HOOK_H
#define LINKPROBE_BENCH_ALLOC_HOOK_H

#include <stdint.h>

struct AllocCounts {
  int64_t allocations;  // successful malloc/calloc/realloc/aligned calls
  int64_t frees;        // free of a non-null pointer
  int64_t live_bytes;   // usable bytes allocated minus usable bytes freed
};

// The calling thread's counts (allocations it made, frees it made).
AllocCounts alloc_counts_thread();
// The whole process's counts.
AllocCounts alloc_counts_process();

#endif  // LINKPROBE_BENCH_ALLOC_HOOK_H
