#include "base/settings_file.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// One pair of surrounding quotes, double or single, is removed.
std::string Unquote(const std::string& text) {
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

std::string QuotedValue(const std::string& text) { return "\"" + text + "\""; }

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

bool ParseDottedAddress(const std::string& text, uint32_t* host_order) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t digits = 0;
    uint32_t number = 0;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])) && digits < 3) {
      number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || number > 255) return false;
    value = (value << 8) | number;
  }
  if (pos != text.size()) return false;
  *host_order = value;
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

bool SettingsFile::Read(const std::string& path, SettingsFile* out, std::string* problem) {
  // Opened without following into a FIFO that would block, and only a
  // regular file of bounded size is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *problem = path + ": cannot read the settings file: " + strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *problem = path + ": cannot read the settings file: it is not a regular file";
    return false;
  }
  if (info.st_size > kMostSettingsBytes) {
    close(fd);
    *problem = path + ": cannot read the settings file: it is larger than 1 MiB";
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
  return Parse(path, text, out, problem);
}

bool SettingsFile::Load(const std::string& path, const std::string* text, SettingsFile* out,
                        std::string* problem) {
  return text ? Parse(path, *text, out, problem) : Read(path, out, problem);
}

bool SettingsFile::Parse(const std::string& path, const std::string& text, SettingsFile* out,
                         std::string* problem) {
  SettingsFile file;
  file.path_ = path;
  std::string section;
  int number = 0;
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        *problem = path + ":" + std::to_string(number) + ": a section line without its closing ']'";
        return false;
      }
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      if (section.empty()) {
        *problem = path + ":" + std::to_string(number) + ": a section without a name";
        return false;
      }
      file.sections_.emplace_back(section, number);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *problem = path + ":" + std::to_string(number) + ": " + QuotedValue(line) +
                 " is neither a section nor key = value";
      return false;
    }
    const std::string key = Lower(Trim(line.substr(0, equals)));
    if (key.empty()) {
      *problem = path + ":" + std::to_string(number) + ": a value without a key";
      return false;
    }
    if (section.empty()) {
      *problem = path + ":" + std::to_string(number) + ": " + key + ": a key before any [section]";
      return false;
    }
    Entry entry;
    entry.section = section;
    entry.key = key;
    entry.line.value = Unquote(Trim(line.substr(equals + 1)));
    entry.line.line = number;
    file.entries_.push_back(entry);
  }
  *out = std::move(file);
  return true;
}

std::vector<SettingLine*> SettingsFile::Find(const std::string& section, const std::string& key) {
  std::vector<SettingLine*> lines;
  const std::string s = Lower(section);
  const std::string k = Lower(key);
  for (Entry& entry : entries_) {
    if (entry.section == s && entry.key == k) lines.push_back(&entry.line);
  }
  return lines;
}

bool SettingsFile::HasSection(const std::string& section) const {
  const std::string s = Lower(section);
  for (const auto& known : sections_) {
    if (known.first == s) return true;
  }
  return false;
}

std::string SettingsFile::FirstUnused() const {
  for (const Entry& entry : entries_) {
    if (!entry.line.used) {
      return path_ + ":" + std::to_string(entry.line.line) + ": [" + entry.section + "] " +
             entry.key + ": not a setting of this program";
    }
  }
  return "";
}

void SettingsReader::Fail(const std::string& section, const std::string& key, int line,
                          const std::string& problem) {
  if (!problem_.empty()) return;
  problem_ =
      file_->path() + ":" + std::to_string(line) + ": [" + section + "] " + key + ": " + problem;
}

int SettingsReader::LineOf(const std::string& section, const std::string& key) {
  std::vector<SettingLine*> lines = file_->Find(section, key);
  return lines.empty() ? 0 : lines.back()->line;
}

SettingSpot SettingsReader::Spot(const std::string& section, const std::string& key) {
  return SettingSpot{file_->path(), section, key, LineOf(section, key)};
}

std::string SettingSpot::Fault(const std::string& problem) const {
  if (line == 0) return file + ": [" + section + "] " + key + " (the default): " + problem;
  return file + ":" + std::to_string(line) + ": [" + section + "] " + key + ": " + problem;
}

SettingLine* SettingsReader::One(const std::string& section, const std::string& key) {
  std::vector<SettingLine*> lines = file_->Find(section, key);
  if (lines.empty()) return nullptr;
  for (SettingLine* line : lines) line->used = true;
  if (lines.size() > 1) {
    Fail(section, key, lines[1]->line,
         "given again (first on line " + std::to_string(lines[0]->line) + ")");
    return nullptr;
  }
  return lines[0];
}

void SettingsReader::Text(const std::string& section, const std::string& key, std::string* out) {
  if (SettingLine* line = One(section, key)) *out = line->value;
}

void SettingsReader::Number(const std::string& section, const std::string& key, int64_t low,
                            int64_t high, int64_t* out) {
  SettingLine* line = One(section, key);
  if (!line) return;
  if (!ParseInteger(line->value, low, high, out)) {
    Fail(section, key, line->line,
         QuotedValue(line->value) + " is not a number from " + std::to_string(low) + " to " +
             std::to_string(high));
  }
}

void SettingsReader::Seconds(const std::string& section, const std::string& key, double most,
                             double* out) {
  SettingLine* line = One(section, key);
  if (!line) return;
  char* end = nullptr;
  errno = 0;
  const double value = strtod(line->value.c_str(), &end);
  const bool plain = !line->value.empty() && isdigit(static_cast<unsigned char>(line->value[0]));
  if (!plain || errno != 0 || end == nullptr || *end != '\0' || !(value > 0) || value > most) {
    char limit[32];
    snprintf(limit, sizeof(limit), "%g", most);
    Fail(section, key, line->line,
         QuotedValue(line->value) + " is not a number of seconds above 0 and at most " + limit);
    return;
  }
  *out = value;
}

void SettingsReader::Flag(const std::string& section, const std::string& key, bool* out) {
  SettingLine* line = One(section, key);
  if (!line) return;
  const std::string value = Lower(line->value);
  if (value == "yes" || value == "true" || value == "on" || value == "1") {
    *out = true;
  } else if (value == "no" || value == "false" || value == "off" || value == "0") {
    *out = false;
  } else {
    Fail(section, key, line->line, QuotedValue(line->value) + " is not yes or no");
  }
}

void SettingsReader::Address(const std::string& section, const std::string& key, std::string* out) {
  SettingLine* line = One(section, key);
  if (!line) return;
  uint32_t address = 0;
  if (!ParseDottedAddress(line->value, &address)) {
    Fail(section, key, line->line, QuotedValue(line->value) + " is not a dotted IPv4 address");
    return;
  }
  *out = line->value;
}

void SettingsReader::Endpoint(const std::string& section, const std::string& key, bool port_zero,
                              std::string* address, uint16_t* port) {
  SettingLine* line = One(section, key);
  if (!line) return;
  const size_t colon = line->value.rfind(':');
  uint32_t ip = 0;
  int64_t number = 0;
  if (colon == std::string::npos || !ParseDottedAddress(line->value.substr(0, colon), &ip) ||
      !ParseInteger(line->value.substr(colon + 1), port_zero ? 0 : 1, 65535, &number)) {
    Fail(section, key, line->line,
         QuotedValue(line->value) + " is not ADDRESS:PORT (a dotted IPv4 address and a port)");
    return;
  }
  *address = line->value.substr(0, colon);
  *port = static_cast<uint16_t>(number);
}

void SettingsReader::ShortText(const std::string& section, const std::string& key, size_t most,
                               std::string* out) {
  SettingLine* line = One(section, key);
  if (!line) return;
  if (line->value.size() > most) {
    Fail(section, key, line->line, "longer than " + std::to_string(most) + " characters");
    return;
  }
  *out = line->value;
}

void SettingsReader::TextList(const std::string& section, const std::string& key, size_t most_items,
                              size_t most_chars, std::vector<std::string>* out) {
  SettingLine* line = One(section, key);
  if (!line) return;
  std::vector<std::string> items = SplitList(line->value);
  if (items.size() > most_items) {
    Fail(section, key, line->line, "more than " + std::to_string(most_items) + " items");
    return;
  }
  for (const std::string& item : items) {
    if (item.size() > most_chars) {
      Fail(section, key, line->line,
           QuotedValue(item) + " is longer than " + std::to_string(most_chars) + " characters");
      return;
    }
  }
  *out = items;
}

void SettingsReader::Rate(const std::string& rate_key, const std::string& burst_key,
                          RateSetting* out) {
  int64_t rate = static_cast<int64_t>(out->rate);
  int64_t burst = static_cast<int64_t>(out->burst);
  Number("limits", rate_key, 0, 100000000, &rate);
  Number("limits", burst_key, 1, 100000000, &burst);
  out->rate = static_cast<double>(rate);
  out->burst = static_cast<double>(burst);
}

void SettingsReader::OptionalEndpoint(const std::string& section, const std::string& key,
                                      bool* present, std::string* address, uint16_t* port) {
  *present = !file_->Find(section, key).empty();
  if (*present) Endpoint(section, key, true, address, port);
}

bool SettingsReader::Finish(std::string* problem) {
  if (problem_.empty()) problem_ = file_->FirstUnused();
  if (problem_.empty()) return true;
  *problem = problem_;
  return false;
}

}  // namespace service
