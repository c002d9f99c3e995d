// The replacement allocator entries forward to glibc's own and count. Counters
// are plain thread-local integers (static TLS in the program, so reading them
// never allocates) plus relaxed atomics for the process.
#include "alloc_hook.h"

#include <malloc.h>
#include <stddef.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

__thread int64_t t_allocations;
__thread int64_t t_frees;
__thread int64_t t_live;
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_frees{0};
std::atomic<int64_t> g_live{0};

void* noted(void* p) {
  if (p != nullptr) {
    int64_t size = static_cast<int64_t>(malloc_usable_size(p));
    ++t_allocations;
    t_live += size;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(size, std::memory_order_relaxed);
  }
  return p;
}

void note_free(void* p) {
  if (p == nullptr) return;
  int64_t size = static_cast<int64_t>(malloc_usable_size(p));
  ++t_frees;
  t_live -= size;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_sub(size, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return noted(__libc_malloc(size)); }

void* calloc(size_t count, size_t size) { return noted(__libc_calloc(count, size)); }

void* realloc(void* pointer, size_t size) {
  if (pointer == nullptr) return noted(__libc_realloc(nullptr, size));
  int64_t old_size = static_cast<int64_t>(malloc_usable_size(pointer));
  void* p = __libc_realloc(pointer, size);
  if (p == nullptr) return nullptr;
  // A move: the old block is gone, the new one counts as a new allocation.
  ++t_frees;
  t_live -= old_size;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_sub(old_size, std::memory_order_relaxed);
  return noted(p);
}

void free(void* pointer) {
  note_free(pointer);
  __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) { return noted(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) {
  return noted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = noted(__libc_memalign(alignment, size));
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"

AllocCounts alloc_counts_thread() { return AllocCounts{t_allocations, t_frees, t_live}; }

AllocCounts alloc_counts_process() {
  return AllocCounts{g_allocations.load(), g_frees.load(), g_live.load()};
}
