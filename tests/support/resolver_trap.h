// What a test run by tests/support/resolver_trap.sh needs: whether it runs in
// the trap, the queries its resolver has taken (and not answered), and
// the counts of the process's threads and handles, to show that a look-up
// given up leaves nothing behind once the resolver has given up too.
#ifndef LINKPROBE_TESTS_SUPPORT_RESOLVER_TRAP_H
#define LINKPROBE_TESTS_SUPPORT_RESOLVER_TRAP_H

#include <stdint.h>

#include <string>

namespace resolver_trap {

// How long the trap's resolver waits for an answer before it gives up.
constexpr int kResolverWaitMs = 2000;

// The host name the trap's resolver is asked for and never answers; empty
// when the program does not run in the trap.
std::string Name();
// The text a test skips with outside the trap.
const char* SkipReason();

// The trap's resolver, as a test sees it: the queries it has taken.
class Resolver {
 public:
  // Waits up to timeout_ms for a query after the last one seen; false when
  // none came.
  bool NextQuery(int timeout_ms);
  // Counts every query so far as seen.
  void SkipQueries();

 private:
  long long seen_ = 0;
};

// Threads of this process; -1 when the platform does not tell.
int ThreadCount();
// Open descriptors (POSIX) or handles (Windows) of this process; -1 when
// the platform does not tell.
int HandleCount();
// Waits up to timeout_ms for both counts to come down to at most the ones
// given (a count the platform does not tell, -1, is at most any); true when
// they did.
bool WaitForCountsAtMost(int threads, int handles, int timeout_ms);

}  // namespace resolver_trap

#endif
