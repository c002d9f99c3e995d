// A host as a game client built with Microsoft's compiler has it: the
// public headers compiled for the Microsoft ABI (clang's i686-pc-windows-msvc
// target: its table layout, thiscall), no C runtime, kernel32 only. It loads
// the framework stand-in and the module by their exports and calls every
// slot of component 1389 through the table the header gives it.
//
//   msvc_host <Varno.ini> <log file> [i<index>=<number> | s<index>=<text>]...
//
// The settings file is the stand-in's (it also names the log file, where the
// module's trace lines arrive). After the data: one queued report, waited
// for in the log, then one synchronous report.
//
// Each call prints "slot N Name(arguments): " before it is made and its
// answer after it, so the last line of a run that crashed or hung names the
// call. A wrong answer prints "FAIL: slot N ..." and exits with 3; a run
// still going after 60 s is ended with 4 (2 for a bad command line, 1 for a
// missing library or export, 0 once every slot answered as it should).
#include <stddef.h>
#include <stdint.h>

#include "linkprobe/link_probe.h"
#include "varno/module_exports.h"

// ---- kernel32, declared here: no system or runtime header ----------------------
extern "C" {
typedef void* Handle;
__declspec(dllimport) char* __stdcall GetCommandLineA();
__declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) Handle
    __stdcall CreateFileA(const char* name, unsigned long access, unsigned long share,
                          void* security, unsigned long disposition, unsigned long flags,
                          Handle tmpl);
__declspec(dllimport) int __stdcall ReadFile(Handle file, void* data, unsigned long size,
                                             unsigned long* read, void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(Handle handle);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetTickCount();
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) Handle __stdcall GetCurrentProcess();
__declspec(dllimport) int __stdcall TerminateProcess(Handle process, unsigned int code);
typedef unsigned long(__stdcall* ThreadStart)(void* argument);
__declspec(dllimport) Handle
    __stdcall CreateThread(void* security, size_t stack_size, ThreadStart start, void* argument,
                           unsigned long flags, unsigned long* id);

// The compiler may call these for copies and clears; no runtime brings them.
void* memset(void* destination, int value, size_t count) {
  volatile unsigned char* out = static_cast<volatile unsigned char*>(destination);
  while (count-- > 0) *out++ = static_cast<unsigned char>(value);
  return destination;
}
void* memcpy(void* destination, const void* source, size_t count) {
  volatile unsigned char* out = static_cast<volatile unsigned char*>(destination);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  while (count-- > 0) *out++ = *in++;
  return destination;
}
}

namespace {

const unsigned long kStdOut = static_cast<unsigned long>(-11);
const unsigned long kGenericRead = 0x80000000ul;
const unsigned long kShareAll = 7;  // read, write, delete: the stand-in appends meanwhile
const unsigned long kOpenExisting = 3;
Handle const kInvalidHandle = reinterpret_cast<Handle>(-1);

// ---- text, bounded -----------------------------------------------------------------
int Length(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

bool Same(const char* left, const char* right) {
  while (*left != '\0' && *left == *right) ++left, ++right;
  return *left == *right;
}

void Say(const char* text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(kStdOut), text, static_cast<unsigned long>(Length(text)), &written,
            nullptr);
}

void SayNumber(int32_t value) {
  char digits[16];
  int at = 15;
  digits[at] = '\0';
  const bool negative = value < 0;
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[--at] = '-';
  Say(digits + at);
}

[[noreturn]] void Fail(unsigned int code, const char* what, int32_t got) {
  Say("msvc_host: ");
  Say(what);
  Say(" (got ");
  SayNumber(got);
  Say(")\n");
  ExitProcess(code);
}

// "slot N Name(": the start of a call's line; its arguments follow, then
// Called(), then the call and its answer.
void Call(int slot, const char* name) {
  Say("slot ");
  SayNumber(slot);
  Say(" ");
  Say(name);
  Say("(");
}

void Called() { Say("): "); }

// Prints the answer; a wrong one ends the run with a line that says why.
void Answer(int32_t got, int32_t want, const char* why) {
  SayNumber(got);
  if (got != want) {
    Say(", expected ");
    SayNumber(want);
    Say("\nFAIL: ");
    Say(why);
    Say("\n");
    ExitProcess(3);
  }
  Say("\n");
}

void AnswerText(const char* got, const char* want, const char* why) {
  Say("\"");
  Say(got);
  Say("\"");
  if (!Same(got, want)) {
    Say(", expected \"");
    Say(want);
    Say("\"\nFAIL: ");
    Say(why);
    Say("\n");
    ExitProcess(3);
  }
  Say("\n");
}

// A call that never returns would hold the test up until its own limit and
// lose this output: the run is ended here instead, its last line naming the
// call. Terminated rather than exited, since the stuck call may hold locks
// that the libraries' unload would wait for.
const unsigned long kRunLimitMs = 60000;

unsigned long __stdcall Watchdog(void*) {
  Sleep(kRunLimitMs);
  Say("\nFAIL: still running after 60 s; the call on the line above did not return\n");
  TerminateProcess(GetCurrentProcess(), 4);
  return 0;
}

// ---- the command line ----------------------------------------------------------------
const int kMaxArguments = 32;
char g_line[4096];
char* g_arguments[kMaxArguments];
int g_count = 0;

// Splits the command line at blanks outside double quotes; quotes go.
void SplitCommandLine() {
  const char* in = GetCommandLineA();
  int out = 0;
  while (*in != '\0' && g_count < kMaxArguments && out < static_cast<int>(sizeof g_line) - 1) {
    while (*in == ' ' || *in == '\t') ++in;
    if (*in == '\0') break;
    g_arguments[g_count++] = &g_line[out];
    bool quoted = false;
    while (*in != '\0' && (quoted || (*in != ' ' && *in != '\t')) &&
           out < static_cast<int>(sizeof g_line) - 1) {
      if (*in == '"') {
        quoted = !quoted;
      } else {
        g_line[out++] = *in;
      }
      ++in;
    }
    g_line[out++] = '\0';
  }
}

bool ParseNumber(const char* text, int32_t* value) {
  bool negative = *text == '-';
  if (negative) ++text;
  if (*text == '\0') return false;
  int64_t total = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || total > 2147483648LL) return false;
    total = total * 10 + (*text - '0');
  }
  total = negative ? -total : total;
  if (total < -2147483648LL || total > 2147483647LL) return false;
  *value = static_cast<int32_t>(total);
  return true;
}

// ---- the log the stand-in writes -----------------------------------------------------
char g_log[1 << 16];

// How often `marker` stands in the log file (its first 64 KiB).
int CountInLog(const char* path, const char* marker) {
  Handle file = CreateFileA(path, kGenericRead, kShareAll, nullptr, kOpenExisting, 0, nullptr);
  if (file == kInvalidHandle) return 0;
  unsigned long read = 0;
  ReadFile(file, g_log, sizeof g_log - 1, &read, nullptr);
  CloseHandle(file);
  g_log[read] = '\0';
  const int length = Length(marker);
  int count = 0;
  for (unsigned long at = 0; at + length <= read; ++at) {
    int i = 0;
    while (i < length && g_log[at + i] == marker[i]) ++i;
    if (i == length) ++count;
  }
  return count;
}

bool WaitInLog(const char* path, const char* marker, int count, unsigned long milliseconds) {
  const unsigned long start = GetTickCount();
  while (CountInLog(path, marker) < count) {
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(20);
  }
  return true;
}

template <class Function>
Function Export(void* module, const char* name) {
  void* entry = GetProcAddress(module, name);
  if (entry == nullptr) Fail(1, name, 0);
  return reinterpret_cast<Function>(entry);
}

}  // namespace

extern "C" void HostEntry() {
  // Before the libraries load, so that neither sees this thread start.
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  SplitCommandLine();
  if (g_count < 3)
    Fail(2, "usage: msvc_host <Varno.ini> <log file> [iN=number|sN=text]...", g_count);
  const char* ini = g_arguments[1];
  const char* log = g_arguments[2];

  SetEnvironmentVariableA("MORFAB_INI", ini);
  void* morfab = LoadLibraryA("Morfab.dll");
  if (morfab == nullptr) Fail(1, "Morfab.dll cannot be loaded", 0);
  void* module = LoadLibraryA("linkprobe.dll");
  if (module == nullptr) Fail(1, "linkprobe.dll cannot be loaded", 0);
  auto set_registry = Export<VarnoSetDLLRegistryFn>(module, "SetDLLRegistry");
  auto set_factory = Export<VarnoSetFactoryHandleFn>(module, "SetFactoryHandle");
  auto create = Export<VarnoCreateComponentFn>(module, "CreateComponent");
  auto free_map = Export<VarnoDllFreeMapFn>(module, "VarnoDllFreeMap");
  auto can_unload = Export<VarnoDllCanUnloadNowFn>(module, "VarnoDllCanUnloadNow");

  set_registry(ini);
  set_factory(morfab);
  Say("CreateComponent(1389, 77): ");
  auto* probe = static_cast<linkprobe::ILinkProbe*>(create(linkprobe::kComponentId, 77));
  Answer(probe != nullptr, 1, "CreateComponent(1389) answered null");
  Say("VarnoDllCanUnloadNow(): ");
  Answer(can_unload(), 0, "VarnoDllCanUnloadNow answered 1 with a live component");

  // Slots 0-7 and 14.
  Call(0, "GetComponentID");
  Called();
  Answer(probe->GetComponentID(), linkprobe::kComponentId, "slot 0 GetComponentID");
  Call(1, "IsAlive");
  Called();
  Answer(probe->IsAlive(), 1, "slot 1 IsAlive");
  Call(3, "GetAutoFree");
  Called();
  Answer(probe->GetAutoFree(), 0, "slot 3 GetAutoFree before SetAutoFree");
  const int auto_free[] = {1, 0};
  for (int value : auto_free) {
    Call(4, "SetAutoFree");
    SayNumber(value);
    Called();
    probe->SetAutoFree(value);
    Say("done\n");
    Call(3, "GetAutoFree");
    Called();
    Answer(probe->GetAutoFree(), value, "slot 3 GetAutoFree gives what slot 4 SetAutoFree set");
  }
  Call(5, "Reserved5");
  Called();
  probe->Reserved5();
  Say("done\n");
  Call(6, "Reserved6");
  Called();
  probe->Reserved6();
  Say("done\n");
  Call(7, "Reserved7");
  Called();
  probe->Reserved7();
  Say("done\n");
  char path[260];
  path[0] = '\0';
  Call(14, "GetRegistryPath");
  Say("\"\", buffer, 260");
  Called();
  probe->GetRegistryPath("", path, sizeof path);
  AnswerText(path, ini, "slot 14 GetRegistryPath(\"\") answered another path");
  Call(14, "GetRegistryPath");
  Say("\"given\", buffer, 260");
  Called();
  probe->GetRegistryPath("given", path, sizeof path);
  AnswerText(path, "given", "slot 14 GetRegistryPath(\"given\") answered another text");

  // Slots 10 and 9 told apart by their answers: texts have 10 places,
  // integers 30, so only the integer form takes index 12. Both forms trace
  // their arguments before they check the index, so each call is one the
  // other form survives if the slots are swapped: the number 0 reaches the
  // text form as no text, and a text reaches the integer form as a number.
  // Initialize clears what these set.
  Call(10, "SetData");
  Say("12, 0");
  Called();
  Answer(probe->SetData(12, int32_t{0}), 1,
         "slot 10 SetData(int, int) refused index 12, as the text form does: slots 9 and 10 "
         "are swapped");
  Call(9, "SetData");
  Say("12, \"\"");
  Called();
  Answer(probe->SetData(12, ""), 0,
         "slot 9 SetData(int, text) took index 12, as the integer form does: slots 9 and 10 "
         "are swapped");
  Call(10, "SetData");
  Say("-1, 5");
  Called();
  Answer(probe->SetData(-1, int32_t{5}), 0, "slot 10 SetData(int, int) took index -1");
  Call(9, "SetData");
  Say("-1, \"x\"");
  Called();
  Answer(probe->SetData(-1, "x"), 0, "slot 9 SetData(int, text) took index -1");

  // Slot 8, then the data: slot 10 for numbers, slot 9 for texts.
  Call(8, "Initialize");
  Called();
  Answer(probe->Initialize() != 0, 1, "slot 8 Initialize answered 0");
  for (int i = 3; i < g_count; ++i) {
    const char* argument = g_arguments[i];
    int index = 0;
    const char* at = argument + 1;
    while (*at >= '0' && *at <= '9') index = index * 10 + (*at++ - '0');
    if (*at != '=' || at == argument + 1) Fail(2, "a data argument is not iN=... or sN=...", i);
    if (argument[0] == 'i') {
      int32_t value = 0;
      if (!ParseNumber(at + 1, &value)) Fail(2, "not a number in a data argument", i);
      Call(10, "SetData");
      SayNumber(index);
      Say(", ");
      SayNumber(value);
      Called();
      Answer(probe->SetData(index, value), 1, "slot 10 SetData(int, int) refused a number");
    } else if (argument[0] == 's') {
      Call(9, "SetData");
      SayNumber(index);
      Say(", \"");
      Say(at + 1);
      Say("\"");
      Called();
      Answer(probe->SetData(index, at + 1), 1, "slot 9 SetData(int, text) refused a text");
    } else {
      Fail(2, "a data argument is not iN=... or sN=...", i);
    }
  }

  // Slot 11: queued, sent once the probe handle exists.
  static const char kSent[] = "[LinkProbe]_OnStartReport node=";
  Call(11, "StartReport");
  Called();
  probe->StartReport();
  Say("done\nreports sent within 20 s: ");
  Answer(WaitInLog(log, kSent, 1, 20000) ? CountInLog(log, kSent) : 0, 1,
         "slot 11 StartReport: no report sent within 20 s");
  // Slot 12: sent before it returns.
  Call(12, "StartReportSynchronize");
  Called();
  probe->StartReportSynchronize();
  Say("done\nreports sent: ");
  Answer(CountInLog(log, kSent), 2, "slot 12 StartReportSynchronize: not sent on return");

  // Slot 13, then slot 2: the release destroys the object and empties the
  // module's map.
  Call(13, "Uninitialize");
  Called();
  probe->Uninitialize();
  Say("done\n");
  Call(2, "Release");
  Say("1");
  Called();
  probe->Release(1);
  Say("done\nVarnoDllCanUnloadNow(): ");
  Answer(can_unload(), 1, "VarnoDllCanUnloadNow answered 0 after slot 2 Release(1)");
  free_map();
  FreeLibrary(module);
  Say("msvc_host: every slot answered\n");
  ExitProcess(0);
}
