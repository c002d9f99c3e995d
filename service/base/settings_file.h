// Settings files of the service programs: INI as the rest of the project
// writes it ("[section]", "key = value", ';' or '#' starting a comment line),
// read strictly. Every problem names the file, the line and the key:
//   "/etc/qos-node.ini:7: [limits] reply_rate: \"fast\" is not a number from 0 to 1000000"
// A key the program does not know, a section it does not know, a repeated
// key that may not repeat and a line that is neither are problems too, so a
// typing error never passes as a default.
#ifndef LINKPROBE_SERVICE_BASE_SETTINGS_FILE_H
#define LINKPROBE_SERVICE_BASE_SETTINGS_FILE_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/rate_limit.h"

namespace service {

struct SettingLine {
  std::string value;
  int line = 0;
  bool used = false;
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
  // Reads and parses `path`; false with the problem in *problem.
  [[nodiscard]] static bool Read(const std::string& path, SettingsFile* out, std::string* problem);
  // Reads `path`, or parses *text as its contents when text is not null.
  [[nodiscard]] static bool Load(const std::string& path, const std::string* text,
                                 SettingsFile* out, std::string* problem);
  // Parses `text` as the contents of `path`.
  [[nodiscard]] static bool Parse(const std::string& path, const std::string& text,
                                  SettingsFile* out, std::string* problem);

  const std::string& path() const { return path_; }

  // The values of section/key in file order (names compared without case).
  std::vector<SettingLine*> Find(const std::string& section, const std::string& key);
  // A section was present, even empty.
  bool HasSection(const std::string& section) const;

  // The first line whose key nothing asked for, as a problem; empty if none.
  std::string FirstUnused() const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    SettingLine line;
  };
  std::string path_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, int>> sections_;
};

// Reads typed values out of a SettingsFile and keeps the first problem.
// A missing key keeps the value the caller put in *out (its default).
class SettingsReader {
 public:
  explicit SettingsReader(SettingsFile* file) : file_(file) {}

  void Text(const std::string& section, const std::string& key, std::string* out);
  void Number(const std::string& section, const std::string& key, int64_t low, int64_t high,
              int64_t* out);
  // A decimal number of seconds above 0 and at most `most`.
  void Seconds(const std::string& section, const std::string& key, double most, double* out);
  void Flag(const std::string& section, const std::string& key, bool* out);
  // A dotted IPv4 address (four numbers 0-255).
  void Address(const std::string& section, const std::string& key, std::string* out);
  // "address:port"; port 0 allowed only when `port_zero` is.
  void Endpoint(const std::string& section, const std::string& key, bool port_zero,
                std::string* address, uint16_t* port);
  // A text of at most `most` characters (the wire's strings hold 31).
  void ShortText(const std::string& section, const std::string& key, size_t most, std::string* out);
  // A comma-separated list of at most `most_items` texts of at most
  // `most_chars` characters each.
  void TextList(const std::string& section, const std::string& key, size_t most_items,
                size_t most_chars, std::vector<std::string>* out);
  // A token bucket's rate (0 to 100000000 a second, 0 = unlimited) and burst
  // (1 to 100000000) from two keys of [limits].
  void Rate(const std::string& rate_key, const std::string& burst_key, RateSetting* out);
  // "address:port" (port 0 allowed) when the key is there; *present says so.
  void OptionalEndpoint(const std::string& section, const std::string& key, bool* present,
                        std::string* address, uint16_t* port);
  // Every value of a key that may repeat, each checked by `check` (which
  // answers a problem or "").
  template <typename Check>
  void Each(const std::string& section, const std::string& key, Check check) {
    for (SettingLine* line : file_->Find(section, key)) {
      line->used = true;
      const std::string problem = check(line->value);
      if (!problem.empty()) Fail(section, key, line->line, problem);
    }
  }

  // Records a problem found by the caller for section/key.
  void Fail(const std::string& section, const std::string& key, int line,
            const std::string& problem);
  // The line of a key's last value, 0 when absent.
  int LineOf(const std::string& section, const std::string& key);
  // Where section/key stands, for a fault found later.
  SettingSpot Spot(const std::string& section, const std::string& key);

  // True when every value read well and no key was left unread.
  [[nodiscard]] bool Finish(std::string* problem);

 private:
  // The one value of section/key, or null; a second value is a problem.
  SettingLine* One(const std::string& section, const std::string& key);

  SettingsFile* file_;
  std::string problem_;
};

// Helpers shared by the checks.
bool ParseDottedAddress(const std::string& text, uint32_t* host_order);
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* out);
std::string QuotedValue(const std::string& text);
// Splits on commas, trimming blanks; empty items are dropped.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace service

#endif
