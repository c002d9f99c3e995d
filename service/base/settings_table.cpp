#include "base/settings_table.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace service {

int SettingsCheck::LineOf(const std::string& section, const std::string& key) const {
  int line = 0;
  for (const SettingsFile::Entry& entry : file_->entries()) {
    if (entry.section == section && entry.key == key) line = entry.line;
  }
  return line;
}

SettingSpot SettingsCheck::Spot(const std::string& section, const std::string& key) const {
  return SettingSpot{file_->path(), section, key, LineOf(section, key)};
}

void SettingsCheck::Fail(const std::string& section, const std::string& key, int line,
                         const std::string& text) {
  faults_->Add(file_->path(), line, "[" + section + "] " + key + ": " + text);
}

std::string NumberText(double value) {
  char text[32];
  if (value == floor(value) && fabs(value) < 9007199254740992.0) {
    snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  } else {
    snprintf(text, sizeof(text), "%g", value);
  }
  return text;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string Alternatives(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

bool ParseSeconds(const std::string& text, double most, double* out) {
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double value = strtod(text.c_str(), &end);
  if (errno != 0 || end == nullptr || *end != '\0' || !(value > 0) || value > most) return false;
  *out = value;
  return true;
}

std::string NotSeconds(const std::string& text, double most) {
  char limit[32];
  snprintf(limit, sizeof(limit), "%g", most);
  return QuotedValue(text) + " is not a number of seconds above 0 and at most " + limit;
}

std::vector<SettingsFile::Entry*> TakeEntries(
    SettingsFile* file, const std::vector<std::pair<std::string, std::string>>& spellings) {
  std::vector<SettingsFile::Entry*> taken;
  for (SettingsFile::Entry& entry : file->entries()) {
    for (const auto& spelling : spellings) {
      if (entry.section == spelling.first && entry.key == spelling.second) {
        entry.used = true;
        taken.push_back(&entry);
        break;
      }
    }
  }
  return taken;
}

void FaultUnusedEntries(const SettingsFile& file, SettingsFaults* faults) {
  for (const SettingsFile::Entry& entry : file.entries()) {
    if (!entry.used)
      faults->Add(file.path(), entry.line, EntryName(entry) + ": not a setting of this program");
  }
}

std::string EntryName(const SettingsFile::Entry& entry) {
  return "[" + entry.section + "] " + entry.key;
}

}  // namespace service
