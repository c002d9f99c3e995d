/*
 * Turns a program's page record into the text of --help, wrapped to a fixed width. A daemon's
 * record gets its common entries from AddDaemonBasics; HelpText then prints synopsis, description,
 * options, signals, exit codes, environment and settings keys in that order. All the running text
 * passes through Wrap, which counts only the words and blanks it places, so callers take their own
 * indent off the width first.
 */
#include "base/program_page.h"

namespace service {
namespace {

constexpr size_t kWidth = 79;

// "  TERM  text", the text wrapped beside a column of terms.
void AddItems(const std::vector<PageItem>& items, size_t column, std::string* out) {
  for (const PageItem& item : items) {
    std::string line = "  " + item.term;
    // At least two blanks must part term and text. With column 19 a term of 15 characters still
    // fits (2 + 15 + 2); one of 16 gets its own line and the text starts on the next, under the
    // column.
    if (line.size() + 2 > column) {
      *out += line + "\n";
      line.clear();
    }
    line.resize(column, ' ');
    *out += line + Wrap(item.text, kWidth - column, std::string(column, ' ')) + "\n";
  }
}

}  // namespace

// Replaces synopsis, options and exit codes but appends to signals and files, so a program adds
// its own entries to the first three after this call, or they are lost.
void AddDaemonBasics(const std::string& default_config, ProgramPage* page) {
  page->synopsis = {"[--config FILE] [--check-config]", "--help | --version"};
  page->options = {{"--config FILE", "the settings file (default " + default_config + ")"},
                   {"--check-config",
                    "read the settings file, name every fault in it or say that it is "
                    "good, and end"},
                   {"--help", "print this and end"},
                   {"--version", "print the version and end"}};
  page->signals.push_back(
      {"SIGHUP",
       "read the settings file again without dropping a datagram: the keys marked "
       "reload take effect at once, the others at the next start"});
  page->exit_codes = {{"0", "stopped"},
                      {"1", "a socket or the metrics address could not be bound"},
                      {"2", "a bad command line"},
                      {"3", "a bad settings file"}};
  page->files.push_back({default_config, "the settings file"});
}

std::string Wrap(const std::string& text, size_t width, const std::string& indent) {
  std::string out;
  size_t line_length = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    // Runs of blanks and a leading blank give empty words; skipping them leaves single blanks in
    // the output.
    if (word.empty()) continue;
    // The 1 is the blank before the word. A word longer than width is not cut: it stands alone on
    // a line that runs over.
    if (line_length > 0 && line_length + 1 + word.size() > width) {
      out += "\n" + indent;
      line_length = 0;
    } else if (line_length > 0) {
      out += " ";
      ++line_length;
    }
    out += word;
    line_length += word.size();
  }
  return out;
}

std::string KeyKind(const SettingDoc& key) {
  std::string kind = key.type;
  if (!key.range.empty()) kind += ", " + key.range;
  // A unit of seconds is left out; other units follow the range.
  if (!key.unit.empty() && key.unit != "seconds") kind += ", " + key.unit;
  return kind;
}

std::string HelpText(const ProgramPage& page) {
  std::string out;
  for (size_t i = 0; i < page.synopsis.size(); ++i) {
    // An option in brackets stays on one line: its blanks are held while wrapping.
    std::string held = page.synopsis[i];
    int depth = 0;
    for (char& c : held) {
      // The depth changes before the blank is tested. In "[--config FILE] [--check-config]" the
      // blank before FILE is held, while the one between the two options stays a place to break.
      depth += c == '[' ? 1 : c == ']' ? -1 : 0;
      if (c == ' ' && depth > 0) c = '\x01';
    }
    const std::string lead = std::string(i == 0 ? "usage: " : "       ") + page.name + " ";
    std::string line = lead + Wrap(held, kWidth - lead.size(), std::string(lead.size(), ' '));
    // The held blanks come back only after wrapping, when they can no longer split an option.
    for (char& c : line) c = c == '\x01' ? ' ' : c;
    out += line + "\n";
  }
  for (const std::string& paragraph : page.description) out += Wrap(paragraph, kWidth, "") + "\n";
  AddItems(page.options, 19, &out);
  if (!page.signals.empty()) {
    out += "Signals:\n";
    AddItems(page.signals, 19, &out);
  }
  if (!page.exit_codes.empty()) {
    out += "Exit codes:\n";
    AddItems(page.exit_codes, 6, &out);
  }
  if (!page.environment.empty()) {
    out += "Environment:\n";
    AddItems(page.environment, 19, &out);
  }
  // A program without a settings file ends here; sections must be set before the loop below
  // dereferences it.
  if (!page.sections) return out;
  out += Wrap("Settings file keys, with their defaults (" + page.name +
                  ".ini(5) says more); SIGHUP applies those marked reload, the others wait for "
                  "the next start:",
              kWidth, "") +
         "\n";
  // Keys come out grouped in the order of sections, and within one in the order of page.keys. A
  // key whose section is not listed there is not printed.
  for (const SectionDoc& section : *page.sections) {
    for (const SettingDoc& key : page.keys) {
      if (key.section != section.name) continue;
      std::string line = "[" + key.section + "] " + key.key + " = " + key.default_value;
      line += " (" + KeyKind(key) + (key.apply == SettingApply::kReload ? "; reload" : "") + ")";
      out += "  " + Wrap(line, kWidth - 2, "      ") + "\n      " +
             Wrap(key.help, kWidth - 6, "      ") + "\n";
    }
  }
  return out;
}

}  // namespace service
