// Allocation failure on demand, for the code that a test program links
// itself (the layers' static libraries and the test's own files; not the
// system's libraries or the C++ library, whose operator new the layers do
// not use for these paths). A program gets it through
// linkprobe_failing_alloc() in tests/support/CMakeLists.txt, which has the
// linker send its malloc, calloc and realloc through failing_alloc.cpp and
// defines LINKPROBE_FAILING_ALLOC; Linux only.
#ifndef LINKPROBE_TESTS_SUPPORT_FAILING_ALLOC_H
#define LINKPROBE_TESTS_SUPPORT_FAILING_ALLOC_H

#include <stddef.h>

namespace test_support {

// While one lives, the calling thread's allocations of at least `min_size`
// bytes fail (null, errno ENOMEM) once `skip` of them have gone through.
// Other threads allocate as usual. One at a time per thread.
class FailingAllocations {
 public:
  explicit FailingAllocations(size_t min_size = 1, int skip = 0);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // The allocations made to fail so far.
  int failed() const;
};

}  // namespace test_support

#endif
