// Settings files of the service programs: INI in the form the files in
// deploy/ use ("[section]", "key = value", a line starting with ';' or '#'
// a comment), read strictly. (The module's reader of the game client's INI
// files follows the Windows profile rules instead, where '#' starts nothing.)
// Every fault names the file, the line and the key:
//   "/etc/qos-node.ini:7: [limits] reply_rate: \"fast\" is not a number from 0 to 100000000"
// A key the program does not know, a section it does not know, a repeated
// key that may not repeat and a line that is neither are faults too, so a
// typing error never passes as a default. Every fault of a file is found,
// not only the first.
#ifndef LINKPROBE_SERVICE_BASE_SETTINGS_FILE_H
#define LINKPROBE_SERVICE_BASE_SETTINGS_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/endpoint.h"

namespace service {

// The faults found in one settings file, each a whole line, in line order.
class SettingsFaults {
 public:
  // `text` goes after "path:line: ".
  void Add(const std::string& path, int line, const std::string& text);
  // A fault of the whole file (it cannot be read), said as `text` alone.
  void AddWhole(const std::string& text);
  bool empty() const { return faults_.empty(); }
  // The lines, sorted by line number (faults of one line in the order found).
  std::vector<std::string> Lines() const;

 private:
  struct Fault {
    int line;
    std::string text;
  };
  std::vector<Fault> faults_;
};

// Where a setting stands in its file, so that a fault found after reading
// (a store that cannot be opened, an address in use) is named as a reading
// fault is.
struct SettingSpot {
  std::string file;
  std::string section;
  std::string key;
  int line = 0;  // 0 when the key is not in the file and its default applies

  // "file:line: [section] key: problem"
  std::string Fault(const std::string& problem) const;
};

class SettingsFile {
 public:
  struct Entry {
    std::string section;  // lower case; empty under a section line that was a fault
    std::string key;      // lower case
    std::string value;    // blanks and one pair of quotes removed
    int line = 0;
    bool used = false;  // a key of the program's took it
  };

  // Reads `path` (a regular file of at most 1 MiB); false with the one
  // fault when it cannot be read. Faults of its lines go to *faults.
  [[nodiscard]] static bool Read(const std::string& path, SettingsFile* out,
                                 SettingsFaults* faults);
  // Reads `path`, or parses *text as its contents when text is not null.
  [[nodiscard]] static bool Load(const std::string& path, const std::string* text,
                                 SettingsFile* out, SettingsFaults* faults);
  // Parses `text` as the contents of `path`; the faults of its lines go to
  // *faults and the lines that are good are kept.
  static void Parse(const std::string& path, const std::string& text, SettingsFile* out,
                    SettingsFaults* faults);

  const std::string& path() const { return path_; }
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::string path_;
  std::vector<Entry> entries_;
};

// Helpers shared by the readers of values.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* out);
std::string QuotedValue(const std::string& text);
// Splits on commas, trimming blanks; empty items are dropped.
std::vector<std::string> SplitList(const std::string& text);
std::string LowerCase(std::string text);

}  // namespace service

#endif
