// Fuzz target: INI reads (os_ini_read_string, os_ini_read_int) over file
// contents from the input, written to a scratch file. The first bytes choose
// the buffer size and the section and key asked for (often names taken from
// the file itself, so that reads find something); the rest is the file.
//
// Every read must stay inside a destination of exactly its size and answer
// the length it stored, and the reads must agree with each other: a smaller
// buffer gives a prefix of a larger one; section and key names match
// whatever their case and surrounding blanks; an absent key reads as a
// missing file does; and a section appended after the generated text is
// always found with its keys, however the text before it is made. The
// POSIX backend is the one fuzzed; the Windows build replays the corpus
// through the platform's own reader with the same checks, so a corpus entry
// on which the two readers part shows up there.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "os/os.h"

namespace {

// A name to ask for: from the input, or a section header or a key of the
// file (the n-th one found), so that reads hit real entries.
std::string PickName(FuzzInput& in, const std::string& file, bool section) {
  const uint8_t choice = in.Byte();
  if (choice % 4 == 0) return in.Text(24);
  std::vector<std::string> names;
  size_t line_start = 0;
  while (line_start < file.size()) {
    size_t line_end = file.find_first_of("\r\n", line_start);
    if (line_end == std::string::npos) line_end = file.size();
    const std::string line = file.substr(line_start, line_end - line_start);
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    if (section && open != std::string::npos && close != std::string::npos && close > open) {
      names.push_back(line.substr(open + 1, close - open - 1));
    }
    const size_t equals = line.find('=');
    if (!section && equals != std::string::npos) names.push_back(line.substr(0, equals));
    line_start = line_end + 1;
  }
  if (names.empty()) return std::string();
  std::string name = names[choice / 4 % names.size()];
  return name.substr(0, name.find('\0'));
}

// The same name in another spelling the reader must treat as equal: ASCII
// letters in the other case, spaces and tabs around it.
std::string Respelled(FuzzInput& in, const std::string& name) {
  std::string other = name;
  for (char& c : other) {
    if (in.Bool()) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return std::string(in.Range(0, 2), ' ') + other + std::string(in.Range(0, 2), '\t');
}

// One read into a destination of exactly `size` bytes: the length answered
// must be what it holds.
std::string Read(const std::string& path, const char* section, const char* key,
                 const char* fallback, int size) {
  std::vector<char> destination(static_cast<size_t>(size), 'M');
  const int stored =
      os_ini_read_string(path.c_str(), section, key, fallback, destination.data(), size);
  FUZZ_CHECK(stored >= 0 && stored <= size - 1);
  FUZZ_CHECK(destination[static_cast<size_t>(stored)] == '\0');
  FUZZ_CHECK(strlen(destination.data()) == static_cast<size_t>(stored));
  return std::string(destination.data(), static_cast<size_t>(stored));
}

bool ContainsFolded(const std::string& text, const std::string& word) {
  std::string lowered = text;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find(word) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int small = in.Range(1, 64);
  const int32_t planted_number = static_cast<int32_t>(in.U32());
  const std::string fallback = in.Text(40);
  std::string selectors = in.Bytes(32);
  const std::string body = in.Rest();
  FuzzInput pick(reinterpret_cast<const uint8_t*>(selectors.data()), selectors.size());
  const std::string section = PickName(pick, body, true);
  const std::string key = PickName(pick, body, false);

  // A fresh name per input: the Windows profile calls cache files by name.
  static unsigned counter = 0;
  const std::string path = fuzz_files::Folder("ini") + "\\f" + std::to_string(++counter) + ".ini";
  // The planted section's lines end in any of the line ends a file may use.
  static const char* const kLineEnds[] = {"\n", "\r", "\r\n"};
  const std::string end = kLineEnds[static_cast<uint32_t>(planted_number) % 3u];
  std::string file = body;
  file += end + "[LpFuzzPlanted]" + end + "lp_key = \"lp value\" " + end +
          "LP_NUM=" + std::to_string(planted_number) + end;
  FUZZ_CHECK(test_support::WriteFile(path, file));

  const int large = static_cast<int>(file.size()) + 2;
  const std::string whole = Read(path, section.c_str(), key.c_str(), fallback.c_str(), large);
  const std::string cut = Read(path, section.c_str(), key.c_str(), fallback.c_str(), small);
  const int32_t number_a = os_ini_read_int(path.c_str(), section.c_str(), key.c_str(), 17);
  const int32_t number_b = os_ini_read_int(path.c_str(), section.c_str(), key.c_str(), -5);
  const std::string as_text = Read(path, section.c_str(), key.c_str(), "", 30);
  const std::string respelled = Read(path, Respelled(pick, section).c_str(),
                                     Respelled(pick, key).c_str(), fallback.c_str(), large);
  const std::string absent_key =
      Read(path, section.c_str(), "lp absent key", fallback.c_str(), large);
  const std::string missing_file =
      Read(path + ".missing", section.c_str(), key.c_str(), fallback.c_str(), large);
  const std::string planted = Read(path, "lpfuzzplanted", "LP_KEY", "", 64);
  const int32_t planted_read = os_ini_read_int(path.c_str(), " LPFUZZPLANTED ", "lp_num", 0);
  test_support::RemoveFile(path);

  // A cut read is a prefix of the whole value: size - 1 characters of it, or
  // one less when a quoted value's inner text is exactly size - 1 long.
  FUZZ_CHECK(whole.compare(0, cut.size(), cut) == 0);
  const size_t limit = static_cast<size_t>(small - 1);
  const size_t expected = whole.size() < limit ? whole.size() : limit;
  FUZZ_CHECK(cut.size() == expected || (limit == whole.size() && cut.size() + 1 == expected));
  FUZZ_CHECK(respelled == whole);
  if (!ContainsFolded(body, "lp absent key")) FUZZ_CHECK(absent_key == missing_file);
  // An empty value reads as the default; any other value reads without it.
  if (as_text.empty()) {
    FUZZ_CHECK(number_a == 17 && number_b == -5);
  } else {
    FUZZ_CHECK(number_a == number_b);
  }
  if (!ContainsFolded(body, "lpfuzzplanted")) {
    FUZZ_CHECK(planted == "lp value");
    FUZZ_CHECK(planted_read == planted_number);
  }
  return 0;
}
