// What a program says about itself: its synopsis, what it does, its options,
// signals, exit codes and files. One record a program; --help and the man
// page are both written from it (the man page by service-manual), so the two
// cannot say different things.
#ifndef LINKPROBE_SERVICE_BASE_PROGRAM_PAGE_H
#define LINKPROBE_SERVICE_BASE_PROGRAM_PAGE_H

#include <string>
#include <vector>

#include "base/settings_table.h"

namespace service {

struct PageItem {
  std::string term;  // "--config FILE", "SIGHUP", "3"
  std::string text;
};

struct ProgramPage {
  std::string name;                      // "qos-node"
  int section = 8;                       // of the manual: 8 for a daemon, 1 for a command
  std::string summary;                   // the man page's NAME line after the dash
  std::vector<std::string> synopsis;     // each a way to run it, after the name
  std::vector<std::string> description;  // paragraphs
  std::vector<PageItem> options;
  std::vector<PageItem> signals;
  std::vector<PageItem> exit_codes;
  std::vector<PageItem> files;
  std::vector<PageItem> environment;
  std::vector<std::string> see_also;  // "qos-node.ini(5)"
  // The settings file's keys, for a program that has one.
  const std::vector<SectionDoc>* sections = nullptr;
  std::vector<SettingDoc> keys;
};

// What a daemon of the service says like every other: its synopsis, the
// options --config (with its default file), --check-config, --help and
// --version, what SIGHUP does, and the exit codes 0 to 3.
void AddDaemonBasics(const std::string& default_config, ProgramPage* page);

// What --help prints.
std::string HelpText(const ProgramPage& page);

// `text` cut into lines of at most `width` characters at blanks, each line
// after the first starting with `indent`.
std::string Wrap(const std::string& text, size_t width, const std::string& indent);

// How a key's value is described: "number, 1 to 256", "seconds, above 0, at
// most 3600", with its unit.
std::string KeyKind(const SettingDoc& key);

}  // namespace service

#endif
