// The wrappers the linker puts in place of malloc, calloc and realloc
// (-Wl,--wrap=...): each asks the calling thread's plan whether to fail,
// else hands the call to the C library's own.
#include "support/failing_alloc.h"

#include <errno.h>
#include <stdint.h>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
}

namespace {

struct Plan {
  bool armed;
  size_t min_size;
  int skip;
  int failed;
};

// Plain data: reading it allocates nothing, also on a thread's first use.
thread_local Plan t_plan = {false, 0, 0, 0};

bool ShouldFail(size_t size) {
  Plan& plan = t_plan;
  if (!plan.armed || size < plan.min_size) return false;
  if (plan.skip > 0) {
    --plan.skip;
    return false;
  }
  ++plan.failed;
  errno = ENOMEM;
  return true;
}

}  // namespace

void* __wrap_malloc(size_t size) { return ShouldFail(size) ? nullptr : __real_malloc(size); }

void* __wrap_calloc(size_t count, size_t size) {
  const size_t total = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
  return ShouldFail(total) ? nullptr : __real_calloc(count, size);
}

// A failed realloc leaves the block as it was, as the C library's does.
void* __wrap_realloc(void* block, size_t size) {
  return ShouldFail(size) ? nullptr : __real_realloc(block, size);
}

namespace test_support {

FailingAllocations::FailingAllocations(size_t min_size, int skip) {
  t_plan = {true, min_size, skip, 0};
}

FailingAllocations::~FailingAllocations() { t_plan.armed = false; }

int FailingAllocations::failed() const { return t_plan.failed; }

}  // namespace test_support
