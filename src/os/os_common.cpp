// The parts of the OS layer that are the same on every platform: the test
// hooks (clock sources, debugger sink), the argument rules, the socket set
// bookkeeping, the path form, the dotted-address texts and the keeping of
// name look-ups given up, so both builds follow one rule.
#include <atomic>

#include "os/os.h"
#include "os/os_backend.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OS_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OS_LEAK_CHECKED 1
#endif
#if defined(OS_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct ClockHook {
  std::atomic<OsClockSource> source{nullptr};
  std::atomic<void*> context{nullptr};
};

ClockHook g_system_time;
ClockHook g_monotonic;

void set_hook(ClockHook& hook, OsClockSource source, void* context) {
  // The context is published before the source, so a reader that sees the
  // new source also sees its context.
  hook.context.store(context, std::memory_order_release);
  hook.source.store(source, std::memory_order_release);
}

// A plain lock made on first use and destroyed when the module unloads (or
// the program ends): constant-initialised, so it exists before any static
// initialiser of the module runs, and made of the OS layer's own mutex, so
// the module needs nothing of the C++ library's threads.
class LazyMutex {
 public:
  constexpr LazyMutex() = default;
  ~LazyMutex() { os_mutex_destroy(m_mutex.exchange(nullptr)); }
  LazyMutex(const LazyMutex&) = delete;
  LazyMutex& operator=(const LazyMutex&) = delete;

  // Null only when the system had no mutex to give.
  OsMutex* Get() {
    OsMutex* mutex = m_mutex.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    OsMutex* created = os_mutex_create();
    if (created == nullptr) return nullptr;
    if (m_mutex.compare_exchange_strong(mutex, created, std::memory_order_acq_rel)) return created;
    os_mutex_destroy(created);
    return mutex;
  }

 private:
  std::atomic<OsMutex*> m_mutex{nullptr};
};

// A condition made on first use, as LazyMutex is.
class LazyCondition {
 public:
  constexpr LazyCondition() = default;
  ~LazyCondition() { os_condition_destroy(m_condition.exchange(nullptr)); }
  LazyCondition(const LazyCondition&) = delete;
  LazyCondition& operator=(const LazyCondition&) = delete;

  // Null only when the system had no condition to give.
  OsCondition* Get() {
    OsCondition* condition = m_condition.load(std::memory_order_acquire);
    if (condition != nullptr) return condition;
    OsCondition* created = os_condition_create();
    if (created == nullptr) return nullptr;
    if (m_condition.compare_exchange_strong(condition, created, std::memory_order_acq_rel)) {
      return created;
    }
    os_condition_destroy(created);
    return condition;
  }

 private:
  std::atomic<OsCondition*> m_condition{nullptr};
};

// Holds a LazyMutex for a scope (nothing when it could not be made).
class LazyHold {
 public:
  explicit LazyHold(LazyMutex& lock) : m_mutex(lock.Get()) { os_mutex_lock(m_mutex); }
  ~LazyHold() { os_mutex_unlock(m_mutex); }
  OsMutex* Mutex() const { return m_mutex; }
  LazyHold(const LazyHold&) = delete;
  LazyHold& operator=(const LazyHold&) = delete;

 private:
  OsMutex* const m_mutex;
};

// The sink is called outside the lock, so one thread waiting inside it never
// holds up another thread's output; the lock guards the sink and the count of
// threads inside it, and a change of sink waits until that count is zero, so
// once os_set_debug_sink(null) returns no thread is still inside the old sink.
LazyMutex g_sink_lock;
LazyCondition g_sink_left;
OsDebugSink g_sink = nullptr;
void* g_sink_context = nullptr;
int32_t g_sink_callers = 0;  // under g_sink_lock
std::atomic<bool> g_sink_installed{false};

}  // namespace

uint64_t os_system_time_100ns() {
  OsClockSource source = g_system_time.source.load(std::memory_order_acquire);
  if (source != nullptr) return source(g_system_time.context.load(std::memory_order_acquire));
  return os_backend_system_time_100ns();
}

uint64_t os_monotonic_us() {
  OsClockSource source = g_monotonic.source.load(std::memory_order_acquire);
  if (source != nullptr) return source(g_monotonic.context.load(std::memory_order_acquire));
  return os_backend_monotonic_us();
}

void os_common_set_system_time_source(OsClockSource source, void* context) {
  set_hook(g_system_time, source, context);
}

void os_common_set_monotonic_source(OsClockSource source, void* context) {
  set_hook(g_monotonic, source, context);
}

void os_debug_output(const char* text) {
  if (text == nullptr) return;
  if (g_sink_installed.load(std::memory_order_acquire)) {
    OsDebugSink sink = nullptr;
    void* context = nullptr;
    {
      LazyHold hold(g_sink_lock);
      sink = g_sink;
      context = g_sink_context;
      if (sink != nullptr) ++g_sink_callers;
    }
    if (sink != nullptr) {
      sink(text, context);
      LazyHold hold(g_sink_lock);
      if (--g_sink_callers == 0) os_condition_wake_all(g_sink_left.Get());
      return;
    }
  }
  os_backend_debug_output(text);
}

void os_common_set_debug_sink(OsDebugSink sink, void* context) {
  LazyHold hold(g_sink_lock);
  g_sink = sink;
  g_sink_context = context;
  g_sink_installed.store(sink != nullptr, std::memory_order_release);
  while (g_sink_callers > 0) {
    if (os_condition_wait(g_sink_left.Get(), hold.Mutex(), -1) != OS_OK) break;
  }
}

int os_backend_copy_text(const char* text, char* destination, int size) {
  if (!os_common_destination_ok(destination, size)) return 0;
  int length = 0;
  if (text != nullptr) {
    while (length < size - 1 && text[length] != '\0') {
      destination[length] = text[length];
      ++length;
    }
  }
  destination[length] = '\0';
  return length;
}

void os_common_to_internal(char* path) {
  if (path == nullptr) return;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
}

void os_socket_set_clear(OsSocketSet* set) {
  if (set == nullptr) return;
  set->count = 0;
  for (int i = 0; i < OS_SOCKET_SET_MAX; ++i) {
    set->sockets[i] = OS_NO_SOCKET;
    set->ready[i] = 0;
  }
}

bool os_common_bytes_ok(const void* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

bool os_common_transfer_ok(int32_t socket, const void* data, int length) {
  return socket >= 0 && os_common_bytes_ok(data, length);
}

bool os_common_socket_set_ok(const OsSocketSet* set) {
  return set != nullptr && set->count >= 0 && set->count <= OS_SOCKET_SET_MAX;
}

void os_common_clamp_wait(int32_t* seconds, int32_t* microseconds) {
  if (*seconds < 0) *seconds = 0;
  if (*microseconds < 0) *microseconds = 0;
}

bool os_common_resolve_ok(const char* name, const uint32_t* addresses, int capacity) {
  return name != nullptr && name[0] != '\0' && capacity >= 0 &&
         (addresses != nullptr || capacity == 0);
}

bool os_common_ini_names_ok(const char* file, const char* section, const char* key) {
  return file != nullptr && section != nullptr && key != nullptr;
}

bool os_common_destination_ok(const char* destination, int size) {
  return destination != nullptr && size > 0;
}

void os_common_set_count(int* count, int value) {
  if (count != nullptr) *count = value;
}

OsResult os_socket_set_add(OsSocketSet* set, int32_t socket) {
  if (set == nullptr || socket < 0) return OS_FAILED;
  if (set->count < 0 || set->count >= OS_SOCKET_SET_MAX) return OS_FAILED;
  for (int i = 0; i < set->count; ++i) {
    if (set->sockets[i] == socket) return OS_FAILED;
  }
  set->sockets[set->count] = socket;
  set->ready[set->count] = 0;
  ++set->count;
  return OS_OK;
}

bool os_socket_set_is_ready(const OsSocketSet* set, int32_t socket) {
  if (set == nullptr) return false;
  int count = set->count < OS_SOCKET_SET_MAX ? set->count : OS_SOCKET_SET_MAX;
  for (int i = 0; i < count; ++i) {
    if (set->sockets[i] == socket) return set->ready[i] != 0;
  }
  return false;
}

namespace {

// One part of a dotted text: decimal, octal after a leading 0, or
// hexadecimal after 0x. Stops at the next '.' or the end; 0 when the part is
// empty, holds another character, or exceeds 32 bits.
int parse_inet_part(const char*& text, uint64_t* value) {
  unsigned base = 10;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  const char* digits = p;
  uint64_t total = 0;
  for (; *p != '\0' && *p != '.'; ++p) {
    unsigned digit;
    char c = *p;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
    if (digit >= base) return 0;
    total = total * base + digit;
    if (total > 0xFFFFFFFFu) return 0;
  }
  if (p == digits) return 0;  // "" and "0x" hold no number
  *value = total;
  text = p;
  return 1;
}

}  // namespace

OsResult os_inet_addr(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr) return OS_FAILED;
  uint64_t parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    if (count == 4) return OS_FAILED;
    if (!parse_inet_part(p, &parts[count])) return OS_FAILED;
    ++count;
    if (*p == '\0') break;
    ++p;  // the '.'
  }
  // The last part fills every byte the earlier ones leave: a.b.c puts c in
  // the low 16 bits, a.b puts b in the low 24, a alone is the whole address.
  uint64_t host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return OS_FAILED;
    host |= parts[i] << (24 - 8 * i);
  }
  uint64_t last_limit = 0xFFFFFFFFu >> (8 * (count - 1));
  if (parts[count - 1] > last_limit) return OS_FAILED;
  host |= parts[count - 1];
  unsigned char bytes[4] = {
      static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
      static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  uint32_t network = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(&network);
  for (int i = 0; i < 4; ++i) out[i] = bytes[i];
  *address = network;
  return OS_OK;
}

int os_inet_ntoa(uint32_t address, char* destination, int size) {
  if (!os_common_destination_ok(destination, size)) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  int length = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned value = bytes[i];
    if (i > 0) text[length++] = '.';
    if (value >= 100) text[length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[length++] = static_cast<char>('0' + value / 10 % 10);
    text[length++] = static_cast<char>('0' + value % 10);
  }
  if (length > size - 1) length = size - 1;
  for (int i = 0; i < length; ++i) destination[i] = text[i];
  destination[length] = '\0';
  return length;
}

// ---- name resolution -------------------------------------------------------------

namespace {

// Requests given up while the platform still worked on them, chained
// through their own link. Each is freed by the first call that finds the
// platform done with it, and at the latest when the module unloads: the
// platform only writes into the request's own memory, never calls back.
LazyMutex g_abandoned_lock;
OsResolve* g_abandoned = nullptr;
std::atomic<bool> g_resolve_by_thread{false};

// Frees the requests the platform is done with; answers how many remain.
int reclaim_abandoned() {
  LazyHold hold(g_abandoned_lock);
  int remaining = 0;
  OsResolve** link = &g_abandoned;
  while (*link != nullptr) {
    OsResolve* request = *link;
    OsResolve** next = os_backend_resolve_link(request);
    if (os_backend_resolve_settled(request)) {
      *link = *next;
      os_backend_resolve_free(request);
    } else {
      link = next;
      ++remaining;
    }
  }
  return remaining;
}

// Runs when the module unloads (or the program ends): what the platform
// has finished is freed. A request it still holds stays where it is, in
// memory that is not the module's, and is never freed: nothing of the
// module is left to do it, and waiting here would hold the host's unload
// up for as long as the resolver waits. That is one small block (and the
// platform's answer) for each look-up still in the network at the unload;
// the leak check of a sanitizer build is told so.
struct ReclaimAtUnload {
  ~ReclaimAtUnload() {
    reclaim_abandoned();
#if defined(OS_LEAK_CHECKED)
    LazyHold hold(g_abandoned_lock);
    for (OsResolve* request = g_abandoned; request != nullptr;
         request = *os_backend_resolve_link(request)) {
      __lsan_ignore_object(request);
    }
#endif
  }
};
ReclaimAtUnload g_reclaim_at_unload;

}  // namespace

OsResult os_resolve_start(const char* name, OsResolve** request) {
  if (request == nullptr) return OS_FAILED;
  *request = nullptr;
  if (!os_common_resolve_ok(name, nullptr, 0)) return OS_FAILED;
  size_t length = 0;
  while (name[length] != '\0') {
    if (++length > OS_RESOLVE_NAME_MAX) return OS_FAILED;
  }
  reclaim_abandoned();
  *request = os_backend_resolve_start(name);
  return *request != nullptr ? OS_OK : OS_FAILED;
}

OsResult os_resolve_wait(OsResolve* request, int32_t milliseconds, uint32_t* addresses,
                         int capacity, int* count, int* error) {
  os_common_set_count(count, 0);
  if (error != nullptr) *error = -1;
  if (request == nullptr || capacity < 0 || (addresses == nullptr && capacity > 0)) {
    return OS_FAILED;
  }
  int stored = 0;
  int reason = -1;
  OsResult result = os_backend_resolve_wait(request, milliseconds < 0 ? 0 : milliseconds, addresses,
                                            capacity, &stored, &reason);
  if (result == OS_OK) os_common_set_count(count, stored);
  if (error != nullptr && result != OS_IN_PROGRESS) *error = result == OS_OK ? 0 : reason;
  return result;
}

void os_resolve_end(OsResolve* request) {
  if (request == nullptr) return;
  if (!os_backend_resolve_give_up(request)) {
    LazyHold hold(g_abandoned_lock);
    *os_backend_resolve_link(request) = g_abandoned;
    g_abandoned = request;
  }
  reclaim_abandoned();
}

int os_common_resolve_abandoned() { return reclaim_abandoned(); }

bool os_common_resolve_by_thread() { return g_resolve_by_thread.load(); }

void os_common_set_resolve_by_thread(bool by_thread) { g_resolve_by_thread.store(by_thread); }
