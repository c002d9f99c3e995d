// The service's man pages and the README's settings reference, written from
// what each program says of itself (its ProgramPage) and from its settings
// table, so that they say what --help says and what the programs read.
#ifndef LINKPROBE_SERVICE_MANUAL_MANUAL_PAGES_H
#define LINKPROBE_SERVICE_MANUAL_MANUAL_PAGES_H

#include <string>
#include <vector>

#include "base/program_page.h"

namespace manual {

// Every program the manual covers, in the order the README lists them.
std::vector<service::ProgramPage> ServicePages();

// The file names of the pages: "qos-node.8", and "qos-node.ini.5" for a
// program with a settings file.
std::vector<std::string> PageFiles();

// One page by its file name, as man(7) source; false for a name that is none.
bool WritePage(const std::string& file, const std::string& date, const std::string& version,
               std::string* out);

// The README's settings reference: a table of keys for each settings file.
std::string SettingsMarkdown();

}  // namespace manual

#endif
