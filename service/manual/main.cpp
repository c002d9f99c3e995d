// service-manual: writes the service's man pages and the README's settings
// reference from the programs' own pages and settings tables.
//   service-manual pages DIR DATE VERSION   every page into DIR
//   service-manual readme                   the settings reference, to standard output
#include <stdio.h>

#include <string>

#include "manual/manual_pages.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "readme" && argc == 2) {
    fputs(manual::SettingsMarkdown().c_str(), stdout);
    return 0;
  }
  if (command != "pages" || argc != 5) {
    fputs("usage: service-manual pages DIR DATE VERSION | service-manual readme\n", stderr);
    return 2;
  }
  for (const std::string& file : manual::PageFiles()) {
    std::string text;
    if (!manual::WritePage(file, argv[3], argv[4], &text)) return 1;
    const std::string path = std::string(argv[2]) + "/" + file;
    FILE* out = fopen(path.c_str(), "w");
    if (!out || fputs(text.c_str(), out) < 0 || fclose(out) != 0) {
      fprintf(stderr, "service-manual: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
