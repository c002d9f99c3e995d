// Windows: OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's
// length and address; a vectored exception handler sees it first, passes the
// text on and lets execution continue, as a debugger would.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "debug_capture.h"

namespace lphost {
namespace {

DebugTextFn g_receiver = nullptr;
void* g_context = nullptr;
void* g_handler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
  // The length counts the terminating NUL.
  if (text != nullptr && length > 0) {
    if (text[length - 1] == '\0') --length;
    if (g_receiver != nullptr) g_receiver(text, length, g_context);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool StartDebugCapture(DebugTextFn receiver, void* context, std::string* error) {
  g_receiver = receiver;
  g_context = context;
  g_handler = AddVectoredExceptionHandler(1, &OnException);
  if (g_handler == nullptr) {
    *error = "cannot install the exception handler for the debugger channel";
    return false;
  }
  return true;
}

void StopDebugCapture() {
  if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
  g_handler = nullptr;
}

void HostMessage(const std::string& text) {
  fprintf(stderr, "linkprobe-host: %s\n", text.c_str());
  fflush(stderr);
}

}  // namespace lphost
