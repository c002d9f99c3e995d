// The POSIX backend of the OS layer: name look-ups that a caller can give up
// on. The resolver's codes become its reason here and go no further.
//
// getaddrinfo_a runs each look-up on a helper thread of the C library, which
// writes the answer into the request and calls nothing back (SIGEV_NONE):
// the request, its name and its hints live in one block that stays valid
// until the library is done with it.
//
// ThreadSanitizer cannot follow the threads the C library starts for itself,
// and a program that uses getaddrinfo_a under it crashes. A build with it
// looks names up on a thread of its own instead, which runs the module's
// code: such a build pins the module (a load reference never dropped) once
// it has started one, since no thread can unload the code it is running.
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "os/os.h"
#include "os/os_backend.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OS_RESOLVE_ON_OWN_THREAD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define OS_RESOLVE_ON_OWN_THREAD 1
#endif

namespace {

// The IPv4 addresses of an answer, at most `capacity`.
int copy_addresses(const addrinfo* answer, uint32_t* addresses, int capacity) {
  int stored = 0;
  for (const addrinfo* entry = answer; entry != nullptr && stored < capacity;
       entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    addresses[stored++] = address->sin_addr.s_addr;
  }
  return stored;
}

OsResult answer_of(int code, const addrinfo* answer, uint32_t* addresses, int capacity, int* count,
                   int* error) {
  if (code != 0) {
    // glibc's codes are negative already; others are made so.
    *error = code < 0 ? code : -code;
    return OS_FAILED;
  }
  *count = copy_addresses(answer, addresses, capacity);
  return OS_OK;
}

}  // namespace

#if !defined(OS_RESOLVE_ON_OWN_THREAD)

struct OsResolve {
  gaicb request;
  addrinfo hints;
  OsResolve* abandoned_next;
  char name[OS_RESOLVE_NAME_MAX + 1];
};

OsResolve* os_backend_resolve_start(const char* name) {
  OsResolve* resolve = static_cast<OsResolve*>(calloc(1, sizeof(OsResolve)));
  if (resolve == nullptr) return nullptr;
  os_backend_copy_text(name, resolve->name, sizeof resolve->name);
  resolve->hints.ai_family = AF_INET;
  resolve->hints.ai_socktype = SOCK_DGRAM;
  resolve->request.ar_name = resolve->name;
  resolve->request.ar_request = &resolve->hints;
  gaicb* list[1] = {&resolve->request};
  sigevent notify;
  memset(&notify, 0, sizeof notify);
  notify.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, &notify) != 0) {
    free(resolve);
    return nullptr;
  }
  return resolve;
}

OsResult os_backend_resolve_wait(OsResolve* resolve, int32_t milliseconds, uint32_t* addresses,
                                 int capacity, int* count, int* error) {
  const gaicb* list[1] = {&resolve->request};
  const uint64_t deadline = os_backend_monotonic_us() + static_cast<uint64_t>(milliseconds) * 1000u;
  // gai_suspend takes the library's lock, so the answer read below is the
  // one the helper thread finished writing.
  for (;;) {
    const uint64_t now = os_backend_monotonic_us();
    const uint64_t left_us = now < deadline ? deadline - now : 0;
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(left_us / 1000000u);
    timeout.tv_nsec = static_cast<long>(left_us % 1000000u * 1000u);
    if (gai_suspend(list, 1, &timeout) != EAI_INTR) break;
  }
  const int code = gai_error(&resolve->request);
  if (code == EAI_INPROGRESS) return OS_IN_PROGRESS;
  return answer_of(code, resolve->request.ar_result, addresses, capacity, count, error);
}

bool os_backend_resolve_settled(OsResolve* resolve) {
  return gai_error(&resolve->request) != EAI_INPROGRESS;
}

void os_backend_resolve_free(OsResolve* resolve) {
  if (resolve->request.ar_result != nullptr) freeaddrinfo(resolve->request.ar_result);
  free(resolve);
}

bool os_backend_resolve_give_up(OsResolve* resolve) {
  // A request still queued is taken out and never runs (EAI_CANCELED); one
  // the library has finished is let go (EAI_ALLDONE); one a helper thread
  // has begun cannot be stopped and is left to it.
  if (gai_cancel(&resolve->request) == EAI_NOTCANCELED) return false;
  os_backend_resolve_free(resolve);
  return true;
}

OsResolve** os_backend_resolve_link(OsResolve* resolve) { return &resolve->abandoned_next; }

#else  // OS_RESOLVE_ON_OWN_THREAD

struct OsResolve {
  pthread_mutex_t lock;     // guards what the thread writes
  pthread_cond_t answered;  // on the monotonic clock
  bool done;                // the answer is in
  bool thread_gone;         // the thread touches the request no more
  int code;
  addrinfo* answer;
  OsResolve* abandoned_next;
  char name[OS_RESOLVE_NAME_MAX + 1];
};

namespace {

void* resolve_on_thread(void* argument) {
  OsResolve* resolve = static_cast<OsResolve*>(argument);
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  const int code = getaddrinfo(resolve->name, nullptr, &hints, &answer);
  pthread_mutex_lock(&resolve->lock);
  resolve->code = code;
  resolve->answer = code == 0 ? answer : nullptr;
  resolve->done = true;
  resolve->thread_gone = true;
  pthread_cond_broadcast(&resolve->answered);
  pthread_mutex_unlock(&resolve->lock);
  return nullptr;
}

// Keeps the module loaded for the rest of the process.
void pin_module() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&resolve_on_thread), &info) != 0 &&
      info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  }
}

}  // namespace

void os_backend_resolve_free(OsResolve* resolve) {
  if (resolve->answer != nullptr) freeaddrinfo(resolve->answer);
  pthread_cond_destroy(&resolve->answered);
  pthread_mutex_destroy(&resolve->lock);
  free(resolve);
}

OsResolve* os_backend_resolve_start(const char* name) {
  OsResolve* resolve = static_cast<OsResolve*>(calloc(1, sizeof(OsResolve)));
  if (resolve == nullptr) return nullptr;
  os_backend_copy_text(name, resolve->name, sizeof resolve->name);
  pthread_condattr_t clock;
  pthread_condattr_init(&clock);
  pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
  pthread_mutex_init(&resolve->lock, nullptr);
  pthread_cond_init(&resolve->answered, &clock);
  pthread_condattr_destroy(&clock);
  pin_module();
  pthread_attr_t detached;
  pthread_attr_init(&detached);
  pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &detached, resolve_on_thread, resolve) == 0;
  pthread_attr_destroy(&detached);
  if (!started) {
    os_backend_resolve_free(resolve);
    return nullptr;
  }
  return resolve;
}

OsResult os_backend_resolve_wait(OsResolve* resolve, int32_t milliseconds, uint32_t* addresses,
                                 int capacity, int* count, int* error) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  pthread_mutex_lock(&resolve->lock);
  while (!resolve->done &&
         pthread_cond_timedwait(&resolve->answered, &resolve->lock, &until) == 0) {
  }
  OsResult result = OS_IN_PROGRESS;
  if (resolve->done) {
    result = answer_of(resolve->code, resolve->answer, addresses, capacity, count, error);
  }
  pthread_mutex_unlock(&resolve->lock);
  return result;
}

bool os_backend_resolve_settled(OsResolve* resolve) {
  pthread_mutex_lock(&resolve->lock);
  const bool gone = resolve->thread_gone;
  pthread_mutex_unlock(&resolve->lock);
  return gone;
}

bool os_backend_resolve_give_up(OsResolve* resolve) {
  if (!os_backend_resolve_settled(resolve)) return false;
  os_backend_resolve_free(resolve);
  return true;
}

OsResolve** os_backend_resolve_link(OsResolve* resolve) { return &resolve->abandoned_next; }

#endif
