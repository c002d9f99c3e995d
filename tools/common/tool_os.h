// What the tools need from the operating system beyond the module's OS layer:
// Ctrl-C as a request to end early (with a summary) rather than an abrupt
// end, an interruptible sleep, whether standard output is a terminal that can
// redraw in place, running a helper program found on the PATH, and the
// platform's names for modules and paths.
#ifndef LINKPROBE_TOOLS_TOOL_OS_H
#define LINKPROBE_TOOLS_TOOL_OS_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>

namespace tool_os {

// From now on the first Ctrl-C (on Windows also Ctrl-Break) only sets the
// flag Interrupted() reads; a second one ends the process as usual, so a tool
// stuck somewhere can still be stopped.
void CatchInterrupt();
bool Interrupted();
// The flag itself, 1 from the first Ctrl-C on, for code that waits on its own
// (the probe engine's cancel request). Lock-free, so the handler may set it.
const std::atomic<int32_t>* InterruptFlag();

// Sleeps for `milliseconds`, or less when interrupted; false when interrupted.
bool SleepUnlessInterrupted(int milliseconds);

// Whether `stream` is a terminal that takes the ANSI cursor sequences (on
// Windows, a console, with their processing turned on here).
bool RedrawsInPlace(FILE* stream);
// The size of the terminal `stream` writes to, in characters; false when it
// is no terminal or does not say.
bool TerminalSize(FILE* stream, int* columns, int* rows);

// The path of `name` (".exe" added on Windows) in a folder of the PATH; false
// when there is none. A name holding a folder separator is taken as a path.
bool FindProgram(const std::string& name, std::string* path);

// Runs the program with no arguments and `input` on its standard input; its
// standard output and error are the tool's. Answers its exit status, or -1
// when it could not be started.
int RunWithInput(const std::string& program, const std::string& input);

// The file a module of this name is kept in: "NAME.dll" on Windows,
// "libNAME.so" elsewhere.
std::string ModuleFileName(const std::string& name);

// Whether the reader of `stream` has gone: a pipe whose other end is closed,
// a terminal hung up. False for files and devices, and where the platform
// does not tell without writing (Windows).
bool OutputClosed(FILE* stream);

// Why the latest socket call of this thread failed, in the system's words
// (errno; the system's message for GetLastError on Windows). Ask right
// after the failed call.
std::string SocketErrorText();

// Sets an environment variable the C runtime of this process (and so a
// module loaded later) sees.
void SetEnvironment(const char* name, const std::string& value);

// A path in the OS layer's internal form ('\\' separators) in this
// platform's own form, as the C++ library's file calls take it.
std::string NativePath(std::string path);

}  // namespace tool_os

#endif
