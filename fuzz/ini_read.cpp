// Fuzz target: INI text read in memory (ini_text_read_string,
// ini_text_read_int). The first bytes choose the buffer size and the section
// and key asked for (often names taken from the file itself, so that reads
// find something); the rest is the file, ANSI, UTF-8 or UTF-16 as its first
// bytes make it.
//
// Every read must stay inside a destination of exactly its size and answer
// the length it stored, and the reads must agree with each other: a smaller
// buffer gives a prefix of a larger one; section and key names match
// whatever their case and surrounding blanks; an absent key reads as an
// empty file does; and a section appended after the generated text (in the
// text's own encoding) is always found with its keys, however the text
// before it is made.
//
// The Windows build's replay of the corpus also writes each file and reads
// it through the platform's own profile calls: every read must give exactly
// what the in-memory reader gave, so a corpus entry on which the two part
// fails there.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "os/ini_text.h"

#ifdef _WIN32
#include "fuzz_files.h"
#include "os/os.h"
#endif

namespace {

enum class Encoding { kAnsi, kUtf8, kUtf16Little, kUtf16Big };

Encoding EncodingOf(const std::string& file) {
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) return Encoding::kUtf8;
  if (file.compare(0, 2, "\xFF\xFE") == 0) return Encoding::kUtf16Little;
  if (file.compare(0, 2, "\xFE\xFF") == 0) return Encoding::kUtf16Big;
  return Encoding::kAnsi;
}

// The file's text one byte a character, as names are picked from it: UTF-16
// units below 0x100 as that byte, others as '?'.
std::string Narrowed(const std::string& file, Encoding encoding) {
  if (encoding != Encoding::kUtf16Little && encoding != Encoding::kUtf16Big) return file;
  std::string narrow;
  for (size_t i = 2; i + 1 < file.size(); i += 2) {
    const unsigned char first = static_cast<unsigned char>(file[i]);
    const unsigned char second = static_cast<unsigned char>(file[i + 1]);
    const unsigned unit =
        encoding == Encoding::kUtf16Big ? (first << 8 | second) : (second << 8 | first);
    narrow += unit < 0x100 ? static_cast<char>(unit) : '?';
  }
  return narrow;
}

// ASCII text in the file's encoding (a UTF-16 file has whole units).
void AppendText(std::string* file, Encoding encoding, const std::string& text) {
  if (encoding != Encoding::kUtf16Little && encoding != Encoding::kUtf16Big) {
    *file += text;
    return;
  }
  for (char c : text) {
    file->push_back(encoding == Encoding::kUtf16Big ? '\0' : c);
    file->push_back(encoding == Encoding::kUtf16Big ? c : '\0');
  }
}

// A name to ask for: from the input, or a section header or a key of the
// file (the n-th one found), so that reads hit real entries.
std::string PickName(FuzzInput& in, const std::string& text, bool section) {
  const uint8_t choice = in.Byte();
  if (choice % 4 == 0) return in.Text(24);
  std::vector<std::string> names;
  size_t line_start = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find_first_of("\r\n", line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(line_start, line_end - line_start);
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

// The file the reads go to: in memory, and on Windows also on disk under a
// fresh name (the profile calls cache files by name) for the reference reads.
class IniUnderTest {
 public:
  explicit IniUnderTest(const std::string& bytes)
      : text_(ini_text_parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    FUZZ_CHECK(text_ != nullptr);
#ifdef _WIN32
    static unsigned counter = 0;
    path_ = fuzz_files::Folder("ini") + "\\f" + std::to_string(++counter) + ".ini";
    FUZZ_CHECK(test_support::WriteFile(path_, bytes));
#endif
  }
  ~IniUnderTest() {
    ini_text_free(text_);
#ifdef _WIN32
    test_support::RemoveFile(path_);
#endif
  }
  IniUnderTest(const IniUnderTest&) = delete;
  IniUnderTest& operator=(const IniUnderTest&) = delete;

  // One read into a destination of exactly `size` bytes: the length
  // answered must be what it holds.
  std::string Read(const char* section, const char* key, const char* fallback, int size) const {
    const std::string value = Checked(size, [&](char* destination) {
      return ini_text_read_string(text_, section, key, fallback, destination, size);
    });
#ifdef _WIN32
    FUZZ_CHECK(value == Checked(size, [&](char* destination) {
                 return os_ini_read_string(path_.c_str(), section, key, fallback, destination,
                                           size);
               }));
#endif
    return value;
  }

  int32_t ReadInt(const char* section, const char* key, int32_t fallback) const {
    const int32_t value = ini_text_read_int(text_, section, key, fallback);
#ifdef _WIN32
    FUZZ_CHECK(value == os_ini_read_int(path_.c_str(), section, key, fallback));
#endif
    return value;
  }

 private:
  template <class ReadInto>
  static std::string Checked(int size, ReadInto read) {
    std::vector<char> destination(static_cast<size_t>(size), 'M');
    const int stored = read(destination.data());
    FUZZ_CHECK(stored >= 0 && stored <= size - 1);
    FUZZ_CHECK(destination[static_cast<size_t>(stored)] == '\0');
    FUZZ_CHECK(strlen(destination.data()) == static_cast<size_t>(stored));
    return std::string(destination.data(), static_cast<size_t>(stored));
  }

  IniText* const text_;
#ifdef _WIN32
  std::string path_;
#endif
};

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
  std::string bytes = in.Rest();
  const Encoding encoding = EncodingOf(bytes);
  // A UTF-16 text gets whole units: an odd last byte is made one with a 0.
  const bool wide = encoding == Encoding::kUtf16Little || encoding == Encoding::kUtf16Big;
  if (wide && bytes.size() % 2 != 0) bytes.push_back('\0');
  const std::string narrow = Narrowed(bytes, encoding);
  FuzzInput pick(reinterpret_cast<const uint8_t*>(selectors.data()), selectors.size());
  const std::string section = PickName(pick, narrow, true);
  const std::string key = PickName(pick, narrow, false);

  // The planted section's lines end in any of the line ends a file may use.
  static const char* const kLineEnds[] = {"\n", "\r", "\r\n"};
  const std::string end = kLineEnds[static_cast<uint32_t>(planted_number) % 3u];
  AppendText(&bytes, encoding,
             end + "[LpFuzzPlanted]" + end + "lp_key = \"lp value\" " + end +
                 "LP_NUM=" + std::to_string(planted_number) + end);
  const IniUnderTest file(bytes);
  const IniUnderTest empty("");

  const int large = static_cast<int>(bytes.size()) + 2;
  const std::string whole = file.Read(section.c_str(), key.c_str(), fallback.c_str(), large);
  const std::string cut = file.Read(section.c_str(), key.c_str(), fallback.c_str(), small);
  const int32_t number_a = file.ReadInt(section.c_str(), key.c_str(), 17);
  const int32_t number_b = file.ReadInt(section.c_str(), key.c_str(), -5);
  const std::string as_text = file.Read(section.c_str(), key.c_str(), "", 30);
  const std::string respelled = file.Read(Respelled(pick, section).c_str(),
                                          Respelled(pick, key).c_str(), fallback.c_str(), large);
  const std::string absent_key =
      file.Read(section.c_str(), "lp absent key", fallback.c_str(), large);
  const std::string empty_file = empty.Read(section.c_str(), key.c_str(), fallback.c_str(), large);
  const std::string planted = file.Read("lpfuzzplanted", "LP_KEY", "", 64);
  const int32_t planted_read = file.ReadInt(" LPFUZZPLANTED ", "lp_num", 0);

  // A cut read is a prefix of the whole value: size - 1 characters of it, or
  // one less when a quoted value's inner text is exactly size - 1 long.
  FUZZ_CHECK(whole.compare(0, cut.size(), cut) == 0);
  const size_t limit = static_cast<size_t>(small - 1);
  const size_t expected = whole.size() < limit ? whole.size() : limit;
  FUZZ_CHECK(cut.size() == expected || (limit == whole.size() && cut.size() + 1 == expected));
  FUZZ_CHECK(respelled == whole);
  // Names are only looked for in the text as it decodes; a UTF-16 one is
  // looked for here in its narrowed form.
  if (!ContainsFolded(narrow, "lp absent key")) FUZZ_CHECK(absent_key == empty_file);
  // An empty value reads as the default; any other value reads without it.
  if (as_text.empty()) {
    FUZZ_CHECK(number_a == 17 && number_b == -5);
  } else {
    FUZZ_CHECK(number_a == number_b);
  }
  if (!ContainsFolded(narrow, "lpfuzzplanted")) {
    FUZZ_CHECK(planted == "lp value");
    FUZZ_CHECK(planted_read == planted_number);
  }
#ifdef _WIN32
  // A file that cannot be opened at all, as the profile calls read one in a
  // missing folder.
  const std::string unopened = fuzz_files::Folder("ini") + "\\missing\\x.ini";
  char reference[64];
  char value[64];
  FUZZ_CHECK(
      os_ini_read_string(unopened.c_str(), section.c_str(), key.c_str(), fallback.c_str(),
                         reference, small) ==
      ini_text_read_string(nullptr, section.c_str(), key.c_str(), fallback.c_str(), value, small));
  FUZZ_CHECK(strcmp(reference, value) == 0);
#endif
  return 0;
}
