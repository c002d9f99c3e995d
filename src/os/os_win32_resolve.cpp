// The Win32 backend of the OS layer: name look-ups that a caller can give up
// on. Winsock errors become the resolver's reason here and go no further.
#include <stdlib.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/os.h"
#include "os/os_backend.h"

// GetAddrInfoExW with an OVERLAPPED and no completion routine: the system
// looks the name up, writes the answer into the request and sets its event,
// and calls nothing of the module's. Where it has no asynchronous mode
// (before Windows 8) a thread of the module looks the name up instead,
// holding a reference to the module so that the module cannot be unloaded
// under it, and leaves with FreeLibraryAndExitThread. The calls are looked
// up at run time, so the module still loads where they are missing.

namespace {

typedef int(WSAAPI* GetAddrInfoExWFn)(PCWSTR, PCWSTR, DWORD, LPGUID, const ADDRINFOEXW*,
                                      PADDRINFOEXW*, timeval*, LPOVERLAPPED, void*, LPHANDLE);
typedef int(WSAAPI* GetAddrInfoExCancelFn)(LPHANDLE);
typedef int(WSAAPI* GetAddrInfoExOverlappedResultFn)(LPOVERLAPPED);
typedef void(WSAAPI* FreeAddrInfoExWFn)(PADDRINFOEXW);

enum { kThreadAnswerMax = 16 };

template <class Fn>
Fn winsock_call(const char* name) {
  HMODULE winsock = GetModuleHandleA("ws2_32.dll");
  FARPROC found = winsock != nullptr ? GetProcAddress(winsock, name) : nullptr;
  Fn function = nullptr;
  CopyMemory(&function, &found, sizeof function);
  return function;
}

}  // namespace

struct OsResolve {
  OVERLAPPED overlapped;
  HANDLE done;    // manual reset: set once the system or the thread has finished
  HANDLE cancel;  // the asynchronous look-up's cancel handle
  ADDRINFOEXW hints;
  ADDRINFOEXW* answer;  // the asynchronous look-up's
  GetAddrInfoExCancelFn cancel_call;
  GetAddrInfoExOverlappedResultFn result_call;
  FreeAddrInfoExWFn free_call;
  bool finished_at_once;  // the look-up answered before it returned
  bool by_thread;
  HMODULE module;         // the reference the thread holds
  volatile LONG holders;  // thread look-up: the caller and the thread
  int code;               // 0 or the Winsock error, once finished
  int answered;           // thread look-up: addresses found
  uint32_t addresses[kThreadAnswerMax];
  OsResolve* abandoned_next;
  char name[OS_RESOLVE_NAME_MAX + 1];
  wchar_t wide_name[OS_RESOLVE_NAME_MAX + 1];
};

namespace {

void free_request(OsResolve* resolve) {
  if (resolve->answer != nullptr && resolve->free_call != nullptr) {
    resolve->free_call(resolve->answer);
  }
  CloseHandle(resolve->done);
  free(resolve);
}

void drop_holder(OsResolve* resolve) {
  if (InterlockedDecrement(&resolve->holders) == 0) free_request(resolve);
}

DWORD WINAPI resolve_on_thread(void* argument) {
  OsResolve* resolve = static_cast<OsResolve*>(argument);
  HMODULE module = resolve->module;
  WSADATA data;
  const bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  addrinfo hints;
  ZeroMemory(&hints, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  resolve->code = getaddrinfo(resolve->name, nullptr, &hints, &found);
  if (resolve->code == 0) {
    for (addrinfo* entry = found; entry != nullptr && resolve->answered < kThreadAnswerMax;
         entry = entry->ai_next) {
      if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
      const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      resolve->addresses[resolve->answered++] = address->sin_addr.s_addr;
    }
    freeaddrinfo(found);
  }
  if (started) WSACleanup();
  SetEvent(resolve->done);
  drop_holder(resolve);
  FreeLibraryAndExitThread(module, 0);
}

bool start_thread(OsResolve* resolve) {
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&resolve_on_thread), &resolve->module)) {
    return false;
  }
  resolve->by_thread = true;
  resolve->holders = 2;
  HANDLE thread = CreateThread(nullptr, 0, resolve_on_thread, resolve, 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(resolve->module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

// OS_OK when the look-up runs or has answered; OS_FAILED when the system
// has no asynchronous look-up for this call.
OsResult start_asynchronous(OsResolve* resolve) {
  GetAddrInfoExWFn lookup = winsock_call<GetAddrInfoExWFn>("GetAddrInfoExW");
  resolve->free_call = winsock_call<FreeAddrInfoExWFn>("FreeAddrInfoExW");
  if (lookup == nullptr || resolve->free_call == nullptr) return OS_FAILED;
  resolve->cancel_call = winsock_call<GetAddrInfoExCancelFn>("GetAddrInfoExCancel");
  resolve->result_call =
      winsock_call<GetAddrInfoExOverlappedResultFn>("GetAddrInfoExOverlappedResult");
  if (MultiByteToWideChar(CP_ACP, 0, resolve->name, -1, resolve->wide_name,
                          OS_RESOLVE_NAME_MAX + 1) == 0) {
    return OS_FAILED;
  }
  resolve->hints.ai_family = AF_INET;
  resolve->hints.ai_socktype = SOCK_DGRAM;
  resolve->overlapped.hEvent = resolve->done;
  const int code = lookup(resolve->wide_name, nullptr, NS_ALL, nullptr, &resolve->hints,
                          &resolve->answer, nullptr, &resolve->overlapped, nullptr,
                          resolve->cancel_call != nullptr ? &resolve->cancel : nullptr);
  if (code == WSA_IO_PENDING) return OS_OK;
  // No asynchronous mode before Windows 8: the OVERLAPPED is refused.
  if (code == WSAEINVAL || code == WSAEOPNOTSUPP) return OS_FAILED;
  resolve->finished_at_once = true;
  resolve->code = code;
  SetEvent(resolve->done);
  return OS_OK;
}

bool request_finished(OsResolve* resolve, DWORD milliseconds) {
  return WaitForSingleObject(resolve->done, milliseconds) == WAIT_OBJECT_0;
}

int finished_code(OsResolve* resolve) {
  if (resolve->by_thread || resolve->finished_at_once) return resolve->code;
  if (resolve->result_call != nullptr) return resolve->result_call(&resolve->overlapped);
  return static_cast<int>(resolve->overlapped.Internal);
}

}  // namespace

OsResolve* os_backend_resolve_start(const char* name) {
  OsResolve* resolve = static_cast<OsResolve*>(calloc(1, sizeof(OsResolve)));
  if (resolve == nullptr) return nullptr;
  os_backend_copy_text(name, resolve->name, sizeof resolve->name);
  resolve->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (resolve->done == nullptr) {
    free(resolve);
    return nullptr;
  }
  if (!os_common_resolve_by_thread() && start_asynchronous(resolve) == OS_OK) return resolve;
  if (resolve->answer == nullptr && start_thread(resolve)) return resolve;
  free_request(resolve);
  return nullptr;
}

OsResult os_backend_resolve_wait(OsResolve* resolve, int32_t milliseconds, uint32_t* addresses,
                                 int capacity, int* count, int* error) {
  if (!request_finished(resolve, static_cast<DWORD>(milliseconds))) return OS_IN_PROGRESS;
  const int code = finished_code(resolve);
  if (code != 0) {
    *error = code > 0 ? -code : code;
    return OS_FAILED;
  }
  int stored = 0;
  if (resolve->by_thread) {
    for (int i = 0; i < resolve->answered && stored < capacity; ++i) {
      addresses[stored++] = resolve->addresses[i];
    }
  } else {
    // mingw declares ai_next as a pointer to a misspelt struct: the cast
    // names the type it really points to.
    for (const ADDRINFOEXW* entry = resolve->answer; entry != nullptr && stored < capacity;
         entry = reinterpret_cast<const ADDRINFOEXW*>(entry->ai_next)) {
      if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
      const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      addresses[stored++] = address->sin_addr.s_addr;
    }
  }
  *count = stored;
  return OS_OK;
}

bool os_backend_resolve_settled(OsResolve* resolve) { return request_finished(resolve, 0); }

void os_backend_resolve_free(OsResolve* resolve) { free_request(resolve); }

bool os_backend_resolve_give_up(OsResolve* resolve) {
  if (resolve->by_thread) {
    // The thread frees the request if it is still looking.
    drop_holder(resolve);
    return true;
  }
  if (!request_finished(resolve, 0) && resolve->cancel_call != nullptr &&
      resolve->cancel != nullptr) {
    resolve->cancel_call(&resolve->cancel);
  }
  if (!request_finished(resolve, 0)) return false;
  free_request(resolve);
  return true;
}

OsResolve** os_backend_resolve_link(OsResolve* resolve) { return &resolve->abandoned_next; }
