#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tool_os.h"

namespace tool_os {

namespace {

// A lock-free atomic store is safe in a signal handler.
std::atomic<int32_t> g_interrupted{0};
static_assert(std::atomic<int32_t>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(1); }

// The regular-file test matters because folders usually pass X_OK too, where it means the right to
// search them.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

void CatchInterrupt() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the handler runs once, the next Ctrl-C has its usual effect.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted.load() != 0; }

const std::atomic<int32_t>* InterruptFlag() { return &g_interrupted; }

bool SleepUnlessInterrupted(int milliseconds) {
  // Short steps rather than one long sleep: the signal may be taken by
  // another thread and leave this one sleeping.
  for (int left = milliseconds; left > 0 && !Interrupted(); left -= 20) {
    // 50 milliseconds become steps of 20, 20 and 10. A nanosleep cut short by a signal is not
    // resumed; the loop looks at the flag again instead.
    const int step = left < 20 ? left : 20;
    struct timespec pause = {0, static_cast<long>(step) * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return !Interrupted();
}

bool RedrawsInPlace(FILE* stream) {
  if (!isatty(fileno(stream))) return false;
  const char* term = getenv("TERM");
  return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

bool TerminalSize(FILE* stream, int* columns, int* rows) {
  struct winsize size;
  memset(&size, 0, sizeof(size));
  // Some terminals answer with a size of 0, which counts as not saying.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return false;
  }
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

bool FindProgram(const std::string& name, std::string* path) {
  if (name.find('/') != std::string::npos) {
    *path = name;
    return IsExecutableFile(name);
  }
  const char* search = getenv("PATH");
  std::string folders = search != nullptr ? search : "/usr/bin:/bin";
  size_t start = 0;
  // The bound includes folders.size() so that an empty last entry is seen: "/bin:" gives "/bin"
  // and then ".", as an empty PATH entry stands for the current folder.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) {
      *path = candidate;
      return true;
    }
    start = end + 1;
  }
  return false;
}

int RunWithInput(const std::string& program, const std::string& input) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return -1;
  }
  if (child == 0) {
    dup2(pipe_ends[0], STDIN_FILENO);
    close(pipe_ends[0]);
    // The child must drop its copy of the write end, or its standard input would never reach end
    // of file.
    close(pipe_ends[1]);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and the stdio buffers copied from the parent, whose pending
    // output would otherwise appear twice.
    _exit(127);
  }
  close(pipe_ends[0]);
  // A helper that ends early must not end the tool with SIGPIPE.
  struct sigaction ignore, previous;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (size_t done = 0; done < input.size();) {
    // A write may take only part of the input, so the loop goes on from done. When it fails,
    // feeding stops but the child is still waited for.
    const ssize_t n = write(pipe_ends[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Closing gives the child its end of file. It has to come before waitpid, or a child reading to
  // the end and this process would wait for each other.
  close(pipe_ends[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // A child ended by a signal is reported the way shells do it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string ModuleFileName(const std::string& name) { return "lib" + name + ".so"; }

bool OutputClosed(FILE* stream) {
  pollfd watched = {fileno(stream), 0, 0};
  if (watched.fd < 0 || poll(&watched, 1, 0) != 1) return false;
  return (watched.revents & (POLLERR | POLLHUP)) != 0;
}

std::string SocketErrorText() {
  const int error_number = errno;
  return error_number != 0 ? strerror(error_number) : "the system gave no reason";
}

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string NativePath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace tool_os
