// Paths that name something other than a regular file, for the readers that
// must take them for a file that cannot be opened without waiting on them,
// and a guard that keeps a test from hanging when a reader does wait.
#ifndef LINKPROBE_TESTS_SUPPORT_SPECIAL_PATH_H
#define LINKPROBE_TESTS_SUPPORT_SPECIAL_PATH_H

#include <functional>
#include <string>

namespace test_support {

class SpecialPath {
 public:
  enum Kind {
    kFolder,     // a folder, on every platform
    kNamedPipe,  // POSIX: a FIFO without a writer; Windows: a listening pipe
    kDevice,     // POSIX: a link to /dev/zero; Windows: the NUL device
  };

  // Makes one at `place` (internal form), replacing what is there. A
  // Windows pipe lives where pipes live: below \\.\pipe\, named by `place`
  // without its drive's ':' (C:\a\x.ini gives \\.\pipe\C\a\x.ini); the NUL
  // device is where it is. path() says where it is.
  SpecialPath(Kind kind, const std::string& place);
  ~SpecialPath();
  SpecialPath(const SpecialPath&) = delete;
  SpecialPath& operator=(const SpecialPath&) = delete;

  // Internal form; empty when it could not be made.
  const std::string& path() const { return path_; }
  static const char* NameOf(Kind kind);

  // Lets a reader that waits on the pipe go on: a writer comes and goes
  // (POSIX), the pipe is closed (Windows). Nothing for the other kinds.
  void FreeReader();

 private:
  Kind kind_;
  std::string path_;
#if defined(_WIN32)
  void* pipe_ = nullptr;  // the Windows pipe's server end
#endif
};

// Runs `work` on a thread of its own and answers whether it ended within
// `timeout_ms`. When it has not, `unstick` is called every 100 ms until it
// does (after 10 s more the program is ended with a message, as a stuck
// thread cannot be left behind).
bool EndsWithin(int timeout_ms, const std::function<void()>& work,
                const std::function<void()>& unstick);

}  // namespace test_support

#endif
