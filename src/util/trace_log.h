// The trace log: one logger per component. At construction it asks the
// framework's component factory (found only if the factory module is already
// loaded) for its log settings: two flag words, whose bit value 2 switches the
// debugger output and the file output on, and the framework's log file with
// the lock that guards it. The framework owns the file and the lock.
//
// Debugger line: "[T<thread>][M1389][Trace]<text>\n".
// File line:     "<n>\t<hh>:<mm>:<ss>\t[P<process>]" + the debugger line, where
//                n is a running number shared by every logger of the module.
#ifndef LINKPROBE_UTIL_TRACE_LOG_H
#define LINKPROBE_UTIL_TRACE_LOG_H

#include <stdint.h>

#include "util/text_helpers.h"

namespace varno {
class IComponentFactory;
}

// The module number a component's logger is built with.
enum : int32_t { kTraceModuleNumber = 1389 };

class TraceLogger {
 public:
  // Looks up the loaded factory module's component factory and asks it for
  // the log settings; without one the logger stays silent.
  explicit TraceLogger(int32_t module_number = kTraceModuleNumber, const char* name = "");
  // The same with the component factory given (null: silent). Tests use it.
  TraceLogger(int32_t module_number, const char* name, varno::IComponentFactory* factory);
  TraceLogger(const TraceLogger&) = delete;
  TraceLogger& operator=(const TraceLogger&) = delete;

  // Fields in the order the logger record has them. The framework receives
  // the addresses of the two flag words and may change them later: they are
  // read afresh at every trace call.
  uint32_t m_uDebuggerFlags;
  uint32_t m_uFileFlags;
  intptr_t m_hFile;  // the framework's log file, -1 for none
  void* m_pLock;     // the framework's OsLock around the file, or null
  int32_t m_nModuleNumber;
};

// Writes one trace line with the tag "Trace" to the outputs that are on;
// formats nothing when both are off.
void WriteTrace(TraceLogger* logger, const char* format, ...) LP_PRINTF_FORMAT(2, 3);

// The file half of WriteTrace: under the framework's lock, moves to the end of
// the log file and appends the numbered, timed line (no terminator written).
void AppendLogLine(TraceLogger* logger, const char* trace_line);

// The running file-line number shared by every logger (tests read it).
int32_t TraceLineCounter();

#endif
