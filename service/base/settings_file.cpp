#include "base/settings_file.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace service {
namespace {

constexpr off_t kMostSettingsBytes = 1 << 20;

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// One pair of surrounding quotes, double or single, is removed.
std::string Unquote(const std::string& text) {
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// One line of a settings file: a section line sets *section (empty when the
// line is a fault, so the keys under it are not blamed as well).
void ParseLine(const std::string& path, const std::string& line, int number, std::string* section,
               bool* in_section, SettingsFile* out, SettingsFaults* faults) {
  if (line.empty() || line[0] == ';' || line[0] == '#') return;
  if (line[0] == '[') {
    *in_section = true;
    section->clear();
    if (line.back() != ']') {
      faults->Add(path, number, "a section line without its closing ']'");
      return;
    }
    *section = LowerCase(Trim(line.substr(1, line.size() - 2)));
    if (section->empty()) faults->Add(path, number, "a section without a name");
    return;
  }
  const size_t equals = line.find('=');
  if (equals == std::string::npos) {
    faults->Add(path, number, QuotedValue(line) + " is neither a section nor key = value");
    return;
  }
  SettingsFile::Entry entry;
  entry.key = LowerCase(Trim(line.substr(0, equals)));
  if (entry.key.empty()) {
    faults->Add(path, number, "a value without a key");
    return;
  }
  if (!*in_section) {
    faults->Add(path, number, entry.key + ": a key before any [section]");
    return;
  }
  entry.section = *section;
  entry.used = section->empty();
  entry.value = Unquote(Trim(line.substr(equals + 1)));
  entry.line = number;
  out->entries().push_back(entry);
}

}  // namespace

void SettingsFaults::Add(const std::string& path, int line, const std::string& text) {
  faults_.push_back(Fault{line, path + ":" + std::to_string(line) + ": " + text});
}

void SettingsFaults::AddWhole(const std::string& text) { faults_.push_back(Fault{0, text}); }

std::vector<std::string> SettingsFaults::Lines() const {
  std::vector<Fault> sorted = faults_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Fault& a, const Fault& b) { return a.line < b.line; });
  std::vector<std::string> lines;
  for (const Fault& fault : sorted) lines.push_back(fault.text);
  return lines;
}

std::string SettingSpot::Fault(const std::string& problem) const {
  if (line == 0) return file + ": [" + section + "] " + key + " (the default): " + problem;
  return file + ":" + std::to_string(line) + ": [" + section + "] " + key + ": " + problem;
}

std::string QuotedValue(const std::string& text) { return "\"" + text + "\""; }

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i >= text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = Trim(text.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

bool SettingsFile::Read(const std::string& path, SettingsFile* out, SettingsFaults* faults) {
  // Opened without following into a FIFO that would block, and only a
  // regular file of bounded size is read.
  const std::string cannot = path + ": cannot read the settings file: ";
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    faults->AddWhole(cannot + strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    faults->AddWhole(cannot + "it is not a regular file");
    return false;
  }
  if (info.st_size > kMostSettingsBytes) {
    close(fd);
    faults->AddWhole(cannot + "it is larger than 1 MiB");
    return false;
  }
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  Parse(path, text, out, faults);
  return true;
}

bool SettingsFile::Load(const std::string& path, const std::string* text, SettingsFile* out,
                        SettingsFaults* faults) {
  if (!text) return Read(path, out, faults);
  Parse(path, *text, out, faults);
  return true;
}

void SettingsFile::Parse(const std::string& path, const std::string& text, SettingsFile* out,
                         SettingsFaults* faults) {
  SettingsFile file;
  file.path_ = path;
  std::string section;
  bool in_section = false;
  int number = 0;
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    ParseLine(path, Trim(text.substr(start, end - start)), number, &section, &in_section, &file,
              faults);
    start = end + 1;
  }
  *out = std::move(file);
}

}  // namespace service
