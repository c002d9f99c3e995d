// The error paths of the C++ library's containers and their checks, which in
// the library itself throw or print (and so bring the exception machinery
// into the DLL). The stand-in's containers never reach them but for a fault
// of its own: stop in the debugger.
#include <stdlib.h>

#include "os/os.h"

namespace {

[[noreturn]] void Fault() {
  os_trap();
  abort();
}

}  // namespace

namespace std {

void __throw_bad_alloc() { Fault(); }
void __throw_length_error(const char*) { Fault(); }
void __throw_logic_error(const char*) { Fault(); }
void __throw_out_of_range(const char*) { Fault(); }
void __throw_out_of_range_fmt(const char*, ...) { Fault(); }
void __throw_invalid_argument(const char*) { Fault(); }
void __throw_bad_array_new_length() { Fault(); }
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { Fault(); }

}  // namespace std
