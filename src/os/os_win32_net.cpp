// The Win32 backend of the OS layer: Winsock 2 sockets, the readiness wait
// and name resolution. Winsock errors become OsResult here and go no
// further.
#include "os/os_win32_net.h"

#include <stdlib.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/os.h"
#include "os/os_backend.h"

OsResult os_win32_map_error(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      return OS_WOULD_BLOCK;
    case WSAEINPROGRESS:
    case WSAEALREADY:
      return OS_IN_PROGRESS;
    case WSAEISCONN:
      return OS_ALREADY_CONNECTED;
    case WSAEMSGSIZE:
      return OS_TOO_LONG;
    // An ICMP port unreachable for an earlier datagram shows up on the next
    // call as a reset.
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      return OS_REFUSED;
    default:
      return OS_FAILED;
  }
}

sockaddr_in os_win32_address(uint32_t address, uint16_t port) {
  sockaddr_in result;
  ZeroMemory(&result, sizeof result);
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  result.sin_port = port;
  return result;
}

SOCKET os_win32_socket(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

OsResult os_sockets_start() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 0), &data) == 0 ? OS_OK : OS_FAILED;
}

void os_sockets_stop() { WSACleanup(); }

int32_t os_socket_open(OsSocketKind kind) {
  SOCKET handle;
  if (kind == OS_SOCKET_STREAM) {
    handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  } else if (kind == OS_SOCKET_DATAGRAM) {
    handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  } else {
    return OS_NO_SOCKET;
  }
  if (handle == INVALID_SOCKET) return OS_NO_SOCKET;
  return static_cast<int32_t>(handle);
}

void os_socket_set_nonblocking(int32_t socket) {
  if (socket < 0) return;
  u_long on = 1;
  ioctlsocket(os_win32_socket(socket), FIONBIO, &on);
}

OsResult os_socket_connect(int32_t socket, uint32_t address, uint16_t port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in peer = os_win32_address(address, port);
  if (connect(os_win32_socket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) ==
      0) {
    return OS_OK;
  }
  int error = WSAGetLastError();
  // A non-blocking stream connect that is under way answers "would block".
  if (error == WSAEWOULDBLOCK) return OS_IN_PROGRESS;
  return os_win32_map_error(error);
}

bool os_socket_writable_now(int32_t socket) {
  if (socket < 0) return false;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(os_win32_socket(socket), &writable);
  FD_SET(os_win32_socket(socket), &failed);
  timeval now = {0, 0};
  if (select(0, nullptr, &writable, &failed, &now) <= 0) return false;
  if (FD_ISSET(os_win32_socket(socket), &failed)) return false;
  return FD_ISSET(os_win32_socket(socket), &writable) != 0;
}

OsResult os_socket_send(int32_t socket, const void* data, int length, int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, data, length)) return OS_FAILED;
  int sent;
  do {
    sent = send(os_win32_socket(socket), static_cast<const char*>(data), length, 0);
  } while (sent == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  if (sent == SOCKET_ERROR) return os_win32_map_error(WSAGetLastError());
  os_common_set_count(transferred, sent);
  return OS_OK;
}

OsResult os_socket_recv(int32_t socket, void* buffer, int size, int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, buffer, size)) return OS_FAILED;
  int received;
  do {
    received = recv(os_win32_socket(socket), static_cast<char*>(buffer), size, 0);
  } while (received == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  if (received == SOCKET_ERROR) return os_win32_map_error(WSAGetLastError());
  os_common_set_count(transferred, received);
  return OS_OK;
}

OsResult os_socket_close(int32_t socket) {
  if (socket < 0) return OS_FAILED;
  return closesocket(os_win32_socket(socket)) == 0 ? OS_OK : OS_FAILED;
}

OsResult os_socket_wait_readable(OsSocketSet* set, int descriptor_count, int32_t seconds,
                                 int32_t microseconds, int* ready_count) {
  os_common_set_count(ready_count, 0);
  if (!os_common_socket_set_ok(set)) return OS_FAILED;
  os_common_clamp_wait(&seconds, &microseconds);
  for (int i = 0; i < set->count; ++i) set->ready[i] = 0;
  // select refuses three empty sets; an empty wait just lets the time pass,
  // as poll does on POSIX.
  if (set->count == 0) {
    Sleep(static_cast<DWORD>(seconds) * 1000u + static_cast<DWORD>(microseconds) / 1000u);
    return OS_OK;
  }
  fd_set readable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  for (int i = 0; i < set->count; ++i) {
    FD_SET(os_win32_socket(set->sockets[i]), &readable);
    FD_SET(os_win32_socket(set->sockets[i]), &failed);
  }
  timeval timeout;
  timeout.tv_sec = seconds;
  timeout.tv_usec = microseconds;
  int answer = select(descriptor_count, &readable, nullptr, &failed, &timeout);
  if (answer == SOCKET_ERROR) return OS_FAILED;
  int ready = 0;
  for (int i = 0; i < set->count; ++i) {
    SOCKET handle = os_win32_socket(set->sockets[i]);
    if (FD_ISSET(handle, &readable) || FD_ISSET(handle, &failed)) {
      set->ready[i] = 1;
      ++ready;
    }
  }
  os_common_set_count(ready_count, ready);
  return OS_OK;
}

// ---- name resolution -------------------------------------------------------------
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
