// One table per program of the keys its settings file takes. A row holds a
// key's section and name, how its value is written, its range, its default
// (the value the program's settings struct starts with), its unit, whether
// a reload (SIGHUP) applies it or it waits for the next start, and its help.
// The table reads the file (every fault of it, not only the first), says
// which changed keys wait for a restart, and gives --help, the man pages and
// the README their settings sections. A new key is one row; nothing else
// lists keys.
//
// A list is written one way for every list key: items separated by commas,
// and the key may be given again on further lines, each adding its items.
//
// To add a key: a row in the program's table (qos-node/node_settings.cpp,
// qos-server/server_settings.cpp), in its section's function, naming the
// field of the settings struct it fills (the field's initializer is the
// default the pages show); .Reload() when the program's reload hands that
// field on (the node's reply settings, the server's whole settings but its
// addresses), .Unit() and .Help(); a sample value in Samples() of
// tests/service/settings_file_test.cpp. --help and the man pages follow by
// themselves; the README's reference is `service-manual readme` between
// its two marks.
#ifndef LINKPROBE_SERVICE_BASE_SETTINGS_TABLE_H
#define LINKPROBE_SERVICE_BASE_SETTINGS_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/settings_file.h"

namespace service {

enum class SettingApply { kRestart, kReload };

// What --help and the pages show of a key.
struct SettingDoc {
  std::string section;
  std::string key;
  std::string type;           // how a value is written: "number", "ADDRESS:PORT", ...
  std::string range;          // "1 to 256", "at most 31 characters"; empty for none
  std::string default_value;  // as a file writes it; empty for none
  std::string unit;           // "seconds", "bytes", "a second"; empty for none
  SettingApply apply = SettingApply::kRestart;
  bool list = false;
  std::string help;
  std::vector<std::string> old_spellings;  // "[server] group", still read as this key
};

struct SectionDoc {
  std::string name;
  std::string help;
};

template <typename S>
struct SettingRow {
  // Builders, for the place where a table is written.
  SettingRow& Reload() {
    doc.apply = SettingApply::kReload;
    return *this;
  }
  SettingRow& Unit(const char* unit) {
    doc.unit = unit;
    return *this;
  }
  SettingRow& Help(std::string help) {
    doc.help = std::move(help);
    return *this;
  }
  // The default as the pages say it, where the starting value does not say
  // it (a name made at start from the address).
  SettingRow& Default(const char* text) {
    doc.default_value = text;
    default_given = true;
    return *this;
  }
  // An earlier spelling of the key that files may still use.
  SettingRow& OldSpelling(const char* section, const char* key) {
    spellings.emplace_back(section, key);
    doc.old_spellings.push_back(std::string("[") + section + "] " + key);
    return *this;
  }

  SettingDoc doc;
  bool default_given = false;
  std::vector<std::pair<std::string, std::string>> spellings;  // the first is the key's own
  // Reads one line's value into *out: empty when taken, else the fault.
  std::function<std::string(const std::string& value, S* out)> read;
  // The value as a file writes it.
  std::function<std::string(const S& settings)> show;
  // A list's value is emptied before its first line is read.
  std::function<void(S* out)> reset;
};

// What a rule over several keys sees: where each key was written, and a
// place for its faults.
class SettingsCheck {
 public:
  SettingsCheck(const SettingsFile* file, SettingsFaults* faults) : file_(file), faults_(faults) {}
  // The line of the key's last value, 0 when it is absent.
  int LineOf(const std::string& section, const std::string& key) const;
  // Where the key stands, for a fault found after reading.
  SettingSpot Spot(const std::string& section, const std::string& key) const;
  void Fail(const std::string& section, const std::string& key, int line, const std::string& text);

 private:
  const SettingsFile* file_;
  SettingsFaults* faults_;
};

// How values are said, shared by the rows.
std::string NumberText(double value);
std::string JoinList(const std::vector<std::string>& items);
// "a, b or c"
std::string Alternatives(const std::vector<std::string>& words);

// The entries of the file written under any of the spellings, in file order,
// each marked as taken.
std::vector<SettingsFile::Entry*> TakeEntries(
    SettingsFile* file, const std::vector<std::pair<std::string, std::string>>& spellings);
// Every entry no row took is a fault.
void FaultUnusedEntries(const SettingsFile& file, SettingsFaults* faults);
// "[section] key" as the entry wrote it.
std::string EntryName(const SettingsFile::Entry& entry);

template <typename S>
class SettingsTable {
 public:
  using Rule = std::function<void(const S& settings, SettingsCheck* check)>;
  // Notes in the settings where keys stand, once the file read well.
  using Locator = std::function<void(const SettingsCheck& check, S* settings)>;

  // Sections in the order the pages show them.
  void Section(const char* name, const char* help) { sections_.push_back({name, help}); }

  // A whole number from `low` to `high`. `field` answers where the value
  // lives: [](auto* s) { return &s->workers; }
  template <typename F>
  SettingRow<S>& Number(const char* section, const char* key, int64_t low, int64_t high, F field) {
    SettingRow<S>& row =
        Add(section, key, "number", std::to_string(low) + " to " + std::to_string(high));
    row.read = [low, high, field](const std::string& value, S* s) -> std::string {
      int64_t number = 0;
      if (!ParseInteger(value, low, high, &number)) {
        return QuotedValue(value) + " is not a number from " + std::to_string(low) + " to " +
               std::to_string(high);
      }
      *field(s) = static_cast<std::remove_reference_t<decltype(*field(s))>>(number);
      return "";
    };
    row.show = [field](const S& s) { return NumberText(static_cast<double>(*field(&s))); };
    return row;
  }

  // A decimal number of seconds above 0 and at most `most`.
  template <typename F>
  SettingRow<S>& Seconds(const char* section, const char* key, double most, F field);

  // A text of at most `most` characters (0: any length).
  template <typename F>
  SettingRow<S>& Text(const char* section, const char* key, size_t most, F field) {
    SettingRow<S>& row =
        Add(section, key, "text", most ? "at most " + std::to_string(most) + " characters" : "");
    row.read = [most, field](const std::string& value, S* s) -> std::string {
      if (most && value.size() > most) return "longer than " + std::to_string(most) + " characters";
      *field(s) = value;
      return "";
    };
    row.show = [field](const S& s) { return std::string(*field(&s)); };
    return row;
  }

  // A dotted IPv4 address.
  template <typename F>
  SettingRow<S>& Address(const char* section, const char* key, F field) {
    SettingRow<S>& row = Add(section, key, "IPv4 address", "");
    row.read = [field](const std::string& value, S* s) -> std::string {
      uint32_t ip = 0;
      if (!ParseDottedAddress(value, &ip)) return NotAnAddress(value);
      *field(s) = value;
      return "";
    };
    row.show = [field](const S& s) { return std::string(*field(&s)); };
    return row;
  }

  // One of `words`.
  template <typename F>
  SettingRow<S>& Choice(const char* section, const char* key, std::vector<std::string> words,
                        F field) {
    SettingRow<S>& row = Add(section, key, Alternatives(words), "");
    row.read = [words, field](const std::string& value, S* s) -> std::string {
      for (const std::string& word : words) {
        if (value == word) {
          *field(s) = value;
          return "";
        }
      }
      return QuotedValue(value) + " is not " + Alternatives(words);
    };
    row.show = [field](const S& s) { return std::string(*field(&s)); };
    return row;
  }

  // A list of at most `most_items` texts of at most `most_chars` characters.
  template <typename F>
  SettingRow<S>& TextList(const char* section, const char* key, size_t most_items,
                          size_t most_chars, F field);

  // ADDRESS:PORT (port 0: the system chooses), present or not.
  template <typename P, typename A, typename N>
  SettingRow<S>& Endpoint(const char* section, const char* key, P present, A address, N port);

  // A key whose value the caller reads; `type` says how it is written.
  SettingRow<S>& Custom(const char* section, const char* key, const char* type,
                        std::function<std::string(const std::string&, S*)> read,
                        std::function<std::string(const S&)> show) {
    SettingRow<S>& row = Add(section, key, type, "");
    row.read = std::move(read);
    row.show = std::move(show);
    return row;
  }
  // The same for a list, emptied by `reset` before its first line.
  SettingRow<S>& CustomList(const char* section, const char* key, const char* type,
                            std::function<void(S*)> reset,
                            std::function<std::string(const std::string&, S*)> read,
                            std::function<std::string(const S&)> show) {
    SettingRow<S>& row = Custom(section, key, type, std::move(read), std::move(show));
    row.doc.list = true;
    row.reset = std::move(reset);
    return row;
  }

  // A rule over several keys, run once every key is read.
  void Check(Rule rule) { rules_.push_back(std::move(rule)); }
  void Locate(Locator locator) { locators_.push_back(std::move(locator)); }

  // Reads `path` (or *text as its contents, when not null) into *out; false
  // with every fault, in line order, in *faults. *out is left alone then.
  bool Read(const std::string& path, const std::string* text, S* out,
            std::vector<std::string>* faults) const;

  // "[node] port", ... : the keys a reload does not apply whose value differs.
  std::vector<std::string> RestartKeysChanged(const S& running, const S& fresh) const {
    std::vector<std::string> changed;
    for (const SettingRow<S>& row : rows_) {
      if (row.doc.apply == SettingApply::kRestart && row.show(running) != row.show(fresh)) {
        changed.push_back("[" + row.doc.section + "] " + row.doc.key);
      }
    }
    return changed;
  }

  // The rows as the pages show them, defaults filled in.
  std::vector<SettingDoc> Docs() const {
    const S defaults{};
    std::vector<SettingDoc> docs;
    for (const SettingRow<S>& row : rows_) {
      docs.push_back(row.doc);
      if (!row.default_given) docs.back().default_value = row.show(defaults);
    }
    return docs;
  }
  const std::vector<SectionDoc>& sections() const { return sections_; }
  const std::deque<SettingRow<S>>& rows() const { return rows_; }

 private:
  SettingRow<S>& Add(const char* section, const char* key, std::string type, std::string range) {
    rows_.emplace_back();
    SettingRow<S>& row = rows_.back();
    row.doc.section = section;
    row.doc.key = key;
    row.doc.type = std::move(type);
    row.doc.range = std::move(range);
    row.spellings.emplace_back(section, key);
    return row;
  }
  void ReadRow(const SettingRow<S>& row, SettingsFile* file, S* settings,
               SettingsFaults* faults) const;

  std::vector<SectionDoc> sections_;
  std::deque<SettingRow<S>> rows_;  // a deque: a row stays where it is while more are added
  std::vector<Rule> rules_;
  std::vector<Locator> locators_;
};

// A token bucket's two keys of [limits], both applied by a reload: `rate_key`
// (0 to 100000000 a second, 0: no limit) and `burst_key` (1 to 100000000).
// `setting` answers the RateSetting: [](auto* s) { return &s->reply_total; }
// `what` says what is counted: "answers one source address gets".
template <typename S, typename F>
void RateRows(SettingsTable<S>* table, const char* rate_key, const char* burst_key, F setting,
              const std::string& what) {
  table->Number("limits", rate_key, 0, 100000000, [setting](auto* s) { return &setting(s)->rate; })
      .Reload()
      .Unit("a second")
      .Help(what + "; 0: no limit");
  table
      ->Number("limits", burst_key, 1, 100000000, [setting](auto* s) { return &setting(s)->burst; })
      .Reload()
      .Help(what + " at once");
}

// Reads seconds as the Seconds row does; false when the text is not above 0
// and at most `most`.
bool ParseSeconds(const std::string& text, double most, double* out);
std::string NotSeconds(const std::string& text, double most);

template <typename S>
template <typename F>
SettingRow<S>& SettingsTable<S>::Seconds(const char* section, const char* key, double most,
                                         F field) {
  SettingRow<S>& row = Add(section, key, "seconds", "above 0, at most " + NumberText(most));
  row.doc.unit = "seconds";
  row.read = [most, field](const std::string& value, S* s) -> std::string {
    if (!ParseSeconds(value, most, field(s))) return NotSeconds(value, most);
    return "";
  };
  row.show = [field](const S& s) { return NumberText(*field(&s)); };
  return row;
}

template <typename S>
template <typename F>
SettingRow<S>& SettingsTable<S>::TextList(const char* section, const char* key, size_t most_items,
                                          size_t most_chars, F field) {
  SettingRow<S>& row = Add(section, key, "list of texts",
                           "at most " + std::to_string(most_items) + " of at most " +
                               std::to_string(most_chars) + " characters");
  row.doc.list = true;
  row.reset = [field](S* s) { field(s)->clear(); };
  row.read = [most_items, most_chars, field](const std::string& value, S* s) -> std::string {
    for (const std::string& item : SplitList(value)) {
      if (field(s)->size() == most_items)
        return "more than " + std::to_string(most_items) + " items";
      if (item.size() > most_chars) {
        return QuotedValue(item) + " is longer than " + std::to_string(most_chars) + " characters";
      }
      field(s)->push_back(item);
    }
    return "";
  };
  row.show = [field](const S& s) { return JoinList(*field(&s)); };
  return row;
}

template <typename S>
template <typename P, typename A, typename N>
SettingRow<S>& SettingsTable<S>::Endpoint(const char* section, const char* key, P present,
                                          A address, N port) {
  SettingRow<S>& row = Add(section, key, "ADDRESS:PORT", "port 0: any free port");
  row.read = [present, address, port](const std::string& value, S* s) -> std::string {
    if (!ParseEndpoint(value, 0, address(s), port(s))) return NotAnEndpoint(value);
    *present(s) = true;
    return "";
  };
  row.show = [present, address, port](const S& s) {
    return *present(&s) ? *address(&s) + ":" + std::to_string(*port(&s)) : std::string();
  };
  return row;
}

template <typename S>
void SettingsTable<S>::ReadRow(const SettingRow<S>& row, SettingsFile* file, S* settings,
                               SettingsFaults* faults) const {
  const std::vector<SettingsFile::Entry*> entries = TakeEntries(file, row.spellings);
  if (entries.empty()) return;
  if (!row.doc.list && entries.size() > 1) {
    faults->Add(file->path(), entries[1]->line,
                EntryName(*entries[1]) + ": given again (first on line " +
                    std::to_string(entries[0]->line) + ")");
    return;
  }
  if (row.reset) row.reset(settings);
  for (const SettingsFile::Entry* entry : entries) {
    const std::string fault = row.read(entry->value, settings);
    if (!fault.empty()) faults->Add(file->path(), entry->line, EntryName(*entry) + ": " + fault);
  }
}

template <typename S>
bool SettingsTable<S>::Read(const std::string& path, const std::string* text, S* out,
                            std::vector<std::string>* faults) const {
  SettingsFaults found;
  SettingsFile file;
  if (SettingsFile::Load(path, text, &file, &found)) {
    S settings{};
    for (const SettingRow<S>& row : rows_) ReadRow(row, &file, &settings, &found);
    FaultUnusedEntries(file, &found);
    SettingsCheck check(&file, &found);
    for (const Rule& rule : rules_) rule(settings, &check);
    if (found.empty()) {
      for (const Locator& locate : locators_) locate(check, &settings);
      *out = std::move(settings);
      return true;
    }
  }
  *faults = found.Lines();
  return false;
}

}  // namespace service

#endif
