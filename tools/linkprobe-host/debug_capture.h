// Capturing the module's debugger channel in the host process. The module
// has its own copy of the OS layer, so the host cannot install a sink in it;
// it sees the channel through the platform: on Windows OutputDebugStringA
// raises DBG_PRINTEXCEPTION_C, which a vectored exception handler reads; on
// POSIX the module writes to standard error when LINKPROBE_DEBUG_CHANNEL is
// "stderr", and the host reads its own standard error through a pipe.
#ifndef LINKPROBE_TOOLS_DEBUG_CAPTURE_H
#define LINKPROBE_TOOLS_DEBUG_CAPTURE_H

#include <stddef.h>

#include <string>

namespace lphost {

// Called with each piece of text as it arrives, from any thread.
typedef void (*DebugTextFn)(const char* text, size_t length, void* context);

// Starts the capture before the module is loaded; false with a message.
bool StartDebugCapture(DebugTextFn receiver, void* context, std::string* error);
// Ends it: every piece sent before the call has been delivered when it returns.
void StopDebugCapture();

// A message of the host's own, to the real standard error.
void HostMessage(const std::string& text);

}  // namespace lphost

#endif
