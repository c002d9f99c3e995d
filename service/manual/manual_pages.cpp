#include "manual/manual_pages.h"

#include "qos-load/load_page.h"
#include "qos-node/node_page.h"
#include "qos-server/server_page.h"
#include "qos-sink/sink_page.h"

namespace manual {
namespace {

using service::PageItem;
using service::ProgramPage;
using service::SettingDoc;

// Text as man(7) takes it: backslashes escaped, '-' as a minus where an
// option is written, and no line starting with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Text lines of at most 79 characters, none starting with a control character.
  out = service::Wrap(out, 79, "");
  std::string lines;
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) lines += "\\&";
    lines += line + (end < out.size() ? "\n" : "");
    start = end + 1;
  }
  return lines;
}

std::string Sentence(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text + ".";
}

std::string Heading(const std::string& title, int section, const std::string& date,
                    const std::string& version) {
  std::string upper = title;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return ".TH " + Roff(upper) + " " + std::to_string(section) + " " + date + " \"linkprobe " +
         version + "\"\n";
}

void Items(const char* heading, const std::vector<PageItem>& items, bool bold, std::string* out) {
  if (items.empty()) return;
  *out += std::string(".SH ") + heading + "\n";
  for (const PageItem& item : items) {
    *out +=
        ".TP\n" + std::string(bold ? ".B " : "") + Roff(item.term) + "\n" + Roff(item.text) + "\n";
  }
}

void SeeAlso(const std::vector<std::string>& names, std::string* out) {
  *out += ".SH SEE ALSO\n";
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t open = names[i].rfind('(');
    *out += ".BR " + Roff(names[i].substr(0, open)) + " " + names[i].substr(open) +
            (i + 1 < names.size() ? " ," : "") + "\n";
  }
}

std::string ProgramRoff(const ProgramPage& page, const std::string& date,
                        const std::string& version) {
  std::string out = Heading(page.name, page.section, date, version);
  out += ".SH NAME\n" + Roff(page.name) + " \\- " + Roff(page.summary) + "\n.SH SYNOPSIS\n";
  for (size_t i = 0; i < page.synopsis.size(); ++i) {
    out += std::string(i ? ".br\n" : "") + ".B " + Roff(page.name) + "\n" + Roff(page.synopsis[i]) +
           "\n";
  }
  out += ".SH DESCRIPTION\n";
  for (size_t i = 0; i < page.description.size(); ++i) {
    out += std::string(i ? ".PP\n" : "") + Roff(page.description[i]) + "\n";
  }
  if (page.sections) {
    out += ".PP\nThe settings file and every key it takes are described in\n.BR " +
           Roff(page.name) + ".ini (5).\n";
  }
  Items("OPTIONS", page.options, true, &out);
  Items("SIGNALS", page.signals, true, &out);
  Items("EXIT STATUS", page.exit_codes, false, &out);
  Items("ENVIRONMENT", page.environment, true, &out);
  Items("FILES", page.files, false, &out);
  SeeAlso(page.see_also, &out);
  return out;
}

std::string KeyRoff(const SettingDoc& key) {
  const bool none = key.default_value.empty();
  std::string out = ".TP\n.B " + Roff(none ? key.key : key.key + " = " + key.default_value) + "\n";
  out += Roff(Sentence(key.help) + " Written as: " + service::KeyKind(key) + "." +
              (none ? " Not set by default." : "")) +
         "\n";
  out += key.apply == service::SettingApply::kReload ? "SIGHUP applies it.\n"
                                                     : "Taken at the next start.\n";
  for (const std::string& old : key.old_spellings) {
    out += "Files may still write it as\n.BR \"" + Roff(old) + "\" .\n";
  }
  return out;
}

std::string SettingsRoff(const ProgramPage& page, const std::string& date,
                         const std::string& version) {
  const std::string file = page.name + ".ini";
  std::string out = Heading(file, 5, date, version);
  out += ".SH NAME\n" + Roff(file) + " \\- the settings file of " + Roff(page.name) + "\n";
  out += ".SH DESCRIPTION\n" + Roff(page.name) + " reads one settings file, by default\n.IR " +
         Roff("/etc/linkprobe/" + file) + " .\n";
  const char* const paragraphs[] = {
      "It holds sections, each a line [section], and under them lines key = value. Section and "
      "key names are compared without case; blanks around names and values are removed, and "
      "so is one pair of quotes around a value. A line starting with ; or # is a comment.",
      "A list is written one way for every list key: its items separated by commas, and the "
      "key may be given again on further lines, each adding its items. Any other key given "
      "twice is a fault.",
      "The file is read strictly: a key or a section the program does not know, a value out "
      "of its range and a line that is neither are faults. Every fault is named with the file, "
      "the line and the key, all of them, not only the first, and the program does not start "
      "(exit 3). --check-config reads the file, names its faults or says it is good, and ends.",
      "On SIGHUP the program reads the file again. The keys SIGHUP applies take effect at once; "
      "a change of any other key is logged and taken at the next start. A file with a fault "
      "leaves the running settings as they are.",
      "Each key below is shown with its default, then how its value is written."};
  for (const char* paragraph : paragraphs) out += ".PP\n" + Roff(paragraph) + "\n";
  for (const service::SectionDoc& section : *page.sections) {
    out += ".SS [" + Roff(section.name) + "]\n" + Roff(Sentence(section.help)) + "\n";
    for (const SettingDoc& key : page.keys) {
      if (key.section == section.name) out += KeyRoff(key);
    }
  }
  SeeAlso({page.name + "(" + std::to_string(page.section) + ")"}, &out);
  return out;
}

std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

}  // namespace

std::vector<ProgramPage> ServicePages() {
  return {qos_node::NodePage(), qos_server::ServerPage(), qos_sink::SinkPage(),
          qos_load::LoadPage()};
}

std::vector<std::string> PageFiles() {
  std::vector<std::string> files;
  for (const ProgramPage& page : ServicePages()) {
    files.push_back(page.name + "." + std::to_string(page.section));
    if (page.sections) files.push_back(page.name + ".ini.5");
  }
  return files;
}

bool WritePage(const std::string& file, const std::string& date, const std::string& version,
               std::string* out) {
  for (const ProgramPage& page : ServicePages()) {
    if (file == page.name + "." + std::to_string(page.section)) {
      *out = ProgramRoff(page, date, version);
      return true;
    }
    if (page.sections && file == page.name + ".ini.5") {
      *out = SettingsRoff(page, date, version);
      return true;
    }
  }
  return false;
}

std::string SettingsMarkdown() {
  std::string out;
  for (const ProgramPage& page : ServicePages()) {
    if (!page.sections) continue;
    out += "`" + page.name + ".ini` (`man 5 " + page.name + ".ini`):\n\n";
    out += "| Key | Default | Value | SIGHUP | What it sets |\n|---|---|---|---|---|\n";
    for (const service::SectionDoc& section : *page.sections) {
      for (const SettingDoc& key : page.keys) {
        if (key.section != section.name) continue;
        std::string help = key.help;
        for (const std::string& old : key.old_spellings) help += "; also read as `" + old + "`";
        out += "| `[" + key.section + "] " + key.key + "` | " +
               (key.default_value.empty() ? "" : "`" + Cell(key.default_value) + "`") + " | " +
               Cell(service::KeyKind(key)) + " | " +
               (key.apply == service::SettingApply::kReload ? "applies" : "at start") + " | " +
               Cell(help) + " |\n";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace manual
