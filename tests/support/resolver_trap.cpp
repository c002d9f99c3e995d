#include "support/resolver_trap.h"

#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
// tlhelp32.h needs the types windows.h declares.
#include <tlhelp32.h>
#else
#include <filesystem>
#include <system_error>
#endif

#include "os/os.h"
#include "os/os_host.h"

namespace resolver_trap {

std::string Name() {
  const char* name = getenv("LINKPROBE_RESOLVER_TRAP");
  return name != nullptr ? std::string(name) : std::string();
}

const char* SkipReason() {
  return "needs a resolver that never answers: run through tests/support/resolver_trap.sh";
}

namespace {

// Bytes in the swallower's log: one per query.
long long QueriesSoFar() {
  const char* log = getenv("LINKPROBE_RESOLVER_TRAP_LOG");
  if (log == nullptr) return 0;
  FILE* file = fopen(log, "rb");
  if (file == nullptr) return 0;
  long long count = 0;
  while (fgetc(file) != EOF) ++count;
  fclose(file);
  return count;
}

}  // namespace

bool Resolver::NextQuery(int timeout_ms) {
  const uint64_t limit = os_monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
  for (;;) {
    const long long count = QueriesSoFar();
    if (count > seen_) {
      ++seen_;
      return true;
    }
    if (os_monotonic_us() >= limit) return false;
    os_sleep_ms(5);
  }
}

void Resolver::SkipQueries() { seen_ = QueriesSoFar(); }

#if defined(_WIN32)

int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD process = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

int HandleCount() {
  // wine answers 0: a count a process can never have means none is kept.
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return -1;
  return static_cast<int>(count);
}

#else

namespace {

int EntriesOf(const char* folder) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

}  // namespace

int ThreadCount() { return EntriesOf("/proc/self/task"); }

// The listing's own descriptor is open while it counts.
int HandleCount() {
  const int count = EntriesOf("/proc/self/fd");
  return count > 0 ? count - 1 : count;
}

#endif

bool WaitForCountsAtMost(int threads, int handles, int timeout_ms) {
  const uint64_t limit = os_monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
  for (;;) {
    if (ThreadCount() <= threads && HandleCount() <= handles) return true;
    if (os_monotonic_us() >= limit) return false;
    os_sleep_ms(20);
  }
}

}  // namespace resolver_trap
