// The few pieces of the C++ run-time the module's code needs, written here so
// that the shipped module links none of the C++ library's own: its allocation
// functions throw (and so bring the exception machinery, whose per-thread
// state takes a thread-local slot at every load of a DLL and never gives it
// back), and its pure-virtual handler ends in the verbose terminate handler.
// Only the shipped module compiles this file; programs that link the layers
// keep their library's allocation functions.
#include <stdlib.h>

#include <new>

#include "os/os.h"

// Memory that cannot be had ends the process at once where an answer of null
// is not allowed; the module's own code asks only with std::nothrow.
void* operator new(size_t size) {
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) os_trap();
  return memory;
}

void* operator new[](size_t size) { return operator new(size); }

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }

// A call through a table slot whose function is pure: an object used while
// it is being built or destroyed. Stop in the debugger.
extern "C" void __cxa_pure_virtual() {
  os_trap();
  abort();
}
