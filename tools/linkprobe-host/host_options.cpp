#include "host_options.h"

#include <limits>

#include "command_line.h"

namespace lphost {

const char kUsage[] =
    "usage: linkprobe-host [--registry FILE] [--module FILE] [--factory FILE] [--creator ID]\n"
    "                      [--int INDEX=VALUE]... [--str INDEX=TEXT]... [--reports N] [--sync]\n"
    "                      [--timeout SECONDS] [--quiet]\n"
    "       linkprobe-host --help | --version\n"
    "\n"
    "Does what a game client does with component 1389: sets the registry path (the\n"
    "framework INI, default Varno.ini beside this program), loads the factory module\n"
    "(Morfab) and the module (by default beside this program, else in ../lib),\n"
    "creates the component, Initialize, SetData for each --int / --str in order,\n"
    "then N reports with StartReport (or, with --sync, with\n"
    "StartReportSynchronize once the probe handle exists, or once its creation\n"
    "failed and is not to be tried again: always, unless Service.ini sets retry),\n"
    "waits until they have gone out or the timeout passes, releases the component,\n"
    "VarnoDllFreeMap, unloads.\n"
    "The module's trace and debugger lines are printed as they come; the framework\n"
    "must have its debugger output on ([Log] DebuggerFlags=2) for the waits to see them.\n"
    "\n"
    "exit: 0 done, every report sent; 1 a library or export is missing, or the host\n"
    "      cannot run; 2 bad usage or a file it cannot read; 3 timed out; 4 a report\n"
    "      was not sent (refused by the full queue, where 4096 wait at most; no probe\n"
    "      handle; no usable node; or the send failed).\n";

namespace {

// "INDEX=VALUE" / "INDEX=TEXT" into a SetData call.
lptool::ValueHandler DataItemHandler(bool is_text, std::vector<DataItem>* data) {
  // The handler keeps the bare pointer, so the vector must outlive the last call of the handler;
  // here it is a member of the options that ParseOptions was given.
  return [is_text, data](const std::string& text) -> lptool::Verdict {
    const std::string form = is_text ? "INDEX=TEXT" : "INDEX=VALUE";
    // Only the first equals sign divides the item, so a text may hold more of them: "3=a=b" gives
    // index 3 and text "a=b", and "3=" gives an empty text.
    const size_t equals = text.find('=');
    long long index = 0;
    if (equals == std::string::npos ||
        !lptool::ParseWholeNumber(text.substr(0, equals), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max(), &index)) {
      return lptool::Quoted(text) + " is not " + form + " with a whole-number index";
    }
    DataItem item;
    item.is_text = is_text;
    item.index = static_cast<int>(index);
    const std::string rest = text.substr(equals + 1);
    long long value = 0;
    if (is_text) {
      item.text = rest;
    } else if (lptool::ParseWholeNumber(rest, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max(), &value)) {
      item.value = static_cast<int32_t>(value);
    } else {
      return lptool::Quoted(text) + ": the value is not a 32-bit signed number";
    }
    // Reached only when the index and the value have both been accepted, so a refused item leaves
    // the list as it was. Both options append here, which keeps a mix of --int and --str in one
    // sequence for the SetData calls.
    data->push_back(item);
    return {};
  };
}

}  // namespace

bool ParseOptions(int argc, char** argv, HostOptions* options, int* exit_code) {
  lptool::CommandLine line("linkprobe-host", kUsage);
  line.Text("--registry", "FILE", &options->registry)
      .Text("--module", "FILE", &options->module)
      .Text("--factory", "FILE", &options->factory)
      .Number("--creator", "ID", 0, 0xFFFFFFFFll, &options->creator, "an unsigned 32-bit number")
      .Option("--int", "INDEX=VALUE", DataItemHandler(false, &options->data))
      .Option("--str", "INDEX=TEXT", DataItemHandler(true, &options->data))
      .Number("--reports", "N", 0, 1000000, &options->reports, "a count from 0 to 1000000")
      .Flag("--sync", &options->sync)
      .Seconds("--timeout", "SECONDS", 86400, &options->timeout_s)
      .Flag("--quiet", &options->quiet);
  return line.Parse(argc, argv, exit_code);
}

}  // namespace lphost
