#include "host_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace lphost {

const char kUsage[] =
    "usage: linkprobe-host [--registry FILE] [--module FILE] [--factory FILE] [--creator ID]\n"
    "                      [--int INDEX=VALUE]... [--str INDEX=TEXT]... [--reports N] [--sync]\n"
    "                      [--timeout SECONDS] [--quiet]\n"
    "\n"
    "Does what a game client does with component 1389: sets the registry path (the\n"
    "framework INI, default Varno.ini beside this program), loads the factory module\n"
    "(Morfab) and the module (by default beside this program, else in ../lib),\n"
    "creates the component, Initialize, SetData for each --int / --str in order,\n"
    "then N reports with StartReport (or, with --sync, with\n"
    "StartReportSynchronize once the probe handle exists), waits until they have\n"
    "gone out or the timeout passes, releases the component, VarnoDllFreeMap, unloads.\n"
    "The module's trace and debugger lines are printed as they come; the framework\n"
    "must have its debugger output on ([Log] DebuggerFlags=2) for the waits to see them.\n"
    "\n"
    "exit: 0 done; 1 a library or export is missing; 2 bad usage; 3 timed out;\n"
    "      4 reports were handled without a probe handle.\n";

namespace {

bool ParseInt(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// "INDEX=REST": the index and what follows the first '='.
bool SplitItem(const std::string& text, int* index, std::string* rest) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  long long value = 0;
  if (!ParseInt(text.substr(0, equals), std::numeric_limits<int>::min(),
                std::numeric_limits<int>::max(), &value)) {
    return false;
  }
  *index = static_cast<int>(value);
  *rest = text.substr(equals + 1);
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--registry") {
      if (!value(&options->registry)) return false;
    } else if (arg == "--module") {
      if (!value(&options->module)) return false;
    } else if (arg == "--factory") {
      if (!value(&options->factory)) return false;
    } else if (arg == "--creator") {
      long long n = 0;
      if (!value(&text)) return false;
      if (!ParseInt(text, 0, 0xFFFFFFFFll, &n)) {
        *error = "--creator takes an unsigned 32-bit number: " + text;
        return false;
      }
      options->creator = static_cast<uint32_t>(n);
    } else if (arg == "--int" || arg == "--str") {
      if (!value(&text)) return false;
      DataItem item;
      std::string rest;
      if (!SplitItem(text, &item.index, &rest)) {
        *error = arg + " takes INDEX=" + (arg == "--int" ? "VALUE" : "TEXT") + ": " + text;
        return false;
      }
      item.is_text = arg == "--str";
      if (item.is_text) {
        item.text = rest;
      } else {
        long long n = 0;
        if (!ParseInt(rest, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max(), &n)) {
          *error = "--int takes a 32-bit value: " + text;
          return false;
        }
        item.value = static_cast<int32_t>(n);
      }
      options->data.push_back(item);
    } else if (arg == "--reports") {
      long long n = 0;
      if (!value(&text)) return false;
      if (!ParseInt(text, 0, 1000000, &n)) {
        *error = "--reports takes a count from 0 to 1000000: " + text;
        return false;
      }
      options->reports = static_cast<int>(n);
    } else if (arg == "--sync") {
      options->sync = true;
    } else if (arg == "--timeout") {
      if (!value(&text)) return false;
      char* end = nullptr;
      double seconds = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 86400) {
        *error = "--timeout takes seconds above 0: " + text;
        return false;
      }
      options->timeout_s = seconds;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace lphost
