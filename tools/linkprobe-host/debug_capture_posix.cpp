// POSIX: the module writes its debugger channel to standard error; the host
// points its standard error at a pipe and a reader thread passes every piece
// on. The host's own messages go to the real standard error, kept aside.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "debug_capture.h"
#include "tool_os.h"

namespace lphost {
namespace {

int g_original_stderr = -1;
int g_read_end = -1;
std::thread g_reader;

void WriteAll(int descriptor, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(descriptor, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

bool StartDebugCapture(DebugTextFn receiver, void* context, std::string* error) {
  int ends[2];
  if (pipe(ends) != 0) {
    *error = "cannot make a pipe for the debugger channel";
    return false;
  }
  g_original_stderr = dup(STDERR_FILENO);
  if (g_original_stderr < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    *error = "cannot redirect standard error for the debugger channel";
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  fcntl(g_original_stderr, F_SETFD, FD_CLOEXEC);
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  close(ends[1]);
  g_read_end = ends[0];
  tool_os::SetEnvironment("LINKPROBE_DEBUG_CHANNEL", "stderr");
  try {
    g_reader = std::thread([receiver, context] {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(g_read_end, buffer, sizeof(buffer));
        if (n <= 0) break;
        receiver(buffer, static_cast<size_t>(n), context);
      }
    });
  } catch (const std::system_error& failure) {
    // No thread to read the pipe (a process limit, say): standard error goes
    // back where it was and the host says why it cannot run.
    *error = std::string("cannot start the thread that reads the module's debugger lines: ") +
             failure.code().message();
    dup2(g_original_stderr, STDERR_FILENO);
    close(g_original_stderr);
    g_original_stderr = -1;
    close(g_read_end);
    g_read_end = -1;
    unsetenv("LINKPROBE_DEBUG_CHANNEL");
    return false;
  }
  return true;
}

void StopDebugCapture() {
  if (g_original_stderr < 0) return;
  // Standard error back to the terminal closes the pipe's last write end, so
  // the reader sees the end once everything before has been read.
  dup2(g_original_stderr, STDERR_FILENO);
  if (g_reader.joinable()) g_reader.join();
  close(g_read_end);
  g_read_end = -1;
}

void HostMessage(const std::string& text) {
  std::string line = "linkprobe-host: " + text + "\n";
  WriteAll(g_original_stderr >= 0 ? g_original_stderr : STDERR_FILENO, line.data(), line.size());
}

}  // namespace lphost
