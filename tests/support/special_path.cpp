/*
 * Creates folders, pipes and device paths for tests of file readers, and runs such a reader under
 * a time limit. A SpecialPath makes its object in the constructor and cleans up in the destructor,
 * with an empty path_ marking failure. EndsWithin runs the work on a second thread and, once the
 * limit has passed, keeps calling the given release function, a role FreeReader can fill for a
 * pipe.
 */
#include "special_path.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/os.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace test_support {

namespace {

void RemoveAnything(const std::string& internal_path) {
  // The error_code overload keeps a failed removal from throwing, also when called from the
  // destructor. A symbolic link is removed itself, not its target, which matters for the link to
  // /dev/zero.
  std::error_code error;
  std::filesystem::remove_all(NativePath(internal_path), error);
}

}  // namespace

SpecialPath::SpecialPath(Kind kind, const std::string& place) : kind_(kind) {
  if (kind == kFolder) {
    if (MakeEmptyFolder(place)) path_ = place;
    return;
  }
#if defined(_WIN32)
  if (kind == kDevice) {
    path_ = "\\\\.\\NUL";
    return;
  }
  // The pipe's name is the place itself, below \\.\pipe\ (pipe names may
  // hold '\'), so that a test can take the folder part as a folder.
  const std::string prefix = "\\\\.\\pipe\\";
  std::string name = place;
  // A place that already has the pipe prefix is used unchanged. Otherwise each ':' and the leading
  // backslashes are dropped.
  if (name.compare(0, prefix.size(), prefix) != 0) {
    std::string rest;
    for (char c : place) {
      if (c != ':' && !(rest.empty() && c == '\\')) rest += c;
    }
    name = prefix + rest;
  }
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return;
  pipe_ = pipe;
  path_ = name;
#else
  // mkfifo and symlink both fail when the name already exists.
  RemoveAnything(place);
  const std::string native = NativePath(place);
  const int made =
      kind == kNamedPipe ? mkfifo(native.c_str(), 0600) : symlink("/dev/zero", native.c_str());
  if (made == 0) path_ = place;
#endif
}

SpecialPath::~SpecialPath() {
#if defined(_WIN32)
  if (pipe_ != nullptr) CloseHandle(static_cast<HANDLE>(pipe_));
  // Only the folder exists on disk here; the pipe goes with its handle and the NUL device is not
  // ours to remove.
  if (kind_ == kFolder && !path_.empty()) RemoveAnything(path_);
#else
  if (!path_.empty()) RemoveAnything(path_);
#endif
}

const char* SpecialPath::NameOf(Kind kind) {
  switch (kind) {
    case kFolder:
      return "a folder";
    case kNamedPipe:
      return "a named pipe";
    case kDevice:
      return "a device";
  }
  return "?";
}

void SpecialPath::FreeReader() {
  if (kind_ != kNamedPipe || path_.empty()) return;
#if defined(_WIN32)
  if (pipe_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(pipe_));
    // Keeps the destructor and a repeated call from closing the handle again.
    pipe_ = nullptr;
  }
#else
  // Opening for writing without waiting succeeds only while a reader waits;
  // closing again gives that reader the end of the data.
  const int writer = open(NativePath(path_).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
#endif
}

bool EndsWithin(int timeout_ms, const std::function<void()>& work,
                const std::function<void()>& unstick) {
  // May live on this stack frame because the function either joins the thread or aborts the
  // process.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  } shared;
  std::thread runner([&] {
    work();
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.ended = true;
    shared.changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(shared.mutex);
  // Settled before any unsticking, so work that ends only with help still counts as late.
  const bool in_time = shared.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                               [&] { return shared.ended; });
  // Repeats because one release can come before the reader has begun to wait. 100 rounds of 100 ms
  // make the 10 s limit.
  for (int tries = 0; !shared.ended; ++tries) {
    if (tries == 100) {
      fprintf(stderr, "the work waited on is stuck and cannot be freed\n");
      fflush(stderr);
      abort();
    }
    // The runner needs this mutex to report its end, so it must be free while unstick runs.
    hold.unlock();
    unstick();
    hold.lock();
    shared.changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return shared.ended; });
  }
  hold.unlock();
  runner.join();
  return in_time;
}

}  // namespace test_support
