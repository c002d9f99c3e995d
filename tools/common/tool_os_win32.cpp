#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "tool_os.h"

namespace tool_os {

namespace {

std::atomic<int32_t> g_interrupted{0};
static_assert(std::atomic<int32_t>::is_always_lock_free, "set from a signal handler");

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second press goes on to the default handler, which ends the process.
  return g_interrupted.exchange(1) == 0 ? TRUE : FALSE;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return g_interrupted.load() != 0; }

const std::atomic<int32_t>* InterruptFlag() { return &g_interrupted; }

bool SleepUnlessInterrupted(int milliseconds) {
  // The event arrives on another thread and does not wake Sleep, so the wait is cut into steps of
  // at most 20 milliseconds with a look at the flag between them.
  for (int left = milliseconds; left > 0 && !Interrupted(); left -= 20) {
    Sleep(static_cast<DWORD>(left < 20 ? left : 20));
  }
  return !Interrupted();
}

bool RedrawsInPlace(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is how redirected output is told from a
  // console.
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  // The present mode bits are kept and one is added. A console that does not know the bit refuses
  // the call, and the answer is then false.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool TerminalSize(FILE* stream, int* columns, int* rows) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info;
  // The window's edges are inclusive, hence the + 1 below: Left 0 and Right 119 make 120 columns.
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return false;
  // The visible window, not the scroll-back buffer behind it.
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return *columns > 0 && *rows > 0;
}

bool FindProgram(const std::string& name, std::string* path) {
  std::string file = name;
  // "helper" becomes "helper.exe", while "HELPER.EXE" stays as it is because the comparison
  // ignores case.
  if (file.size() < 4 || _stricmp(file.c_str() + file.size() - 4, ".exe") != 0) file += ".exe";
  if (name.find_first_of("\\/:") != std::string::npos) {
    *path = file;
    return IsFile(file);
  }
  char found[MAX_PATH] = {};
  char* part = nullptr;
  const DWORD length = SearchPathA(nullptr, file.c_str(), nullptr, MAX_PATH, found, &part);
  // When the buffer is too small, SearchPathA answers the size it needs, so a length of MAX_PATH
  // or more means that found holds no usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  *path = found;
  return true;
}

int RunWithInput(const std::string& program, const std::string& input) {
  // TRUE makes the pipe's handles inheritable, without which the child could not use read_end as
  // its standard input.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  // Only the child's end is inherited.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  // With this flag all three standard handles are taken from startup, so output and error have to
  // be passed on as well.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The quotes keep a path with spaces together as the child's first argument.
  std::string command = "\"" + program + "\"";
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The parent's copy must go: while it is open, writing to a child that has ended would block on
  // a full pipe instead of failing.
  CloseHandle(read_end);
  if (!started) {
    CloseHandle(write_end);
    return -1;
  }
  for (size_t done = 0; done < input.size();) {
    DWORD written = 0;
    if (!WriteFile(write_end, input.data() + done, static_cast<DWORD>(input.size() - done),
                   &written, nullptr) ||
        written == 0) {
      break;
    }
    done += written;
  }
  // Ends the child's input; a child that reads to the end would otherwise never finish, nor would
  // the wait below.
  CloseHandle(write_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string ModuleFileName(const std::string& name) { return name + ".dll"; }

bool OutputClosed(FILE*) { return false; }

std::string SocketErrorText() {
  const DWORD error = GetLastError();
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof(text), nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  if (length == 0) return "system error " + std::to_string(error);
  return text;
}

void SetEnvironment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

// The internal form's backslashes are already native here.
std::string NativePath(std::string path) { return path; }

}  // namespace tool_os
