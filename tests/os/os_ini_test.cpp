// INI reads: one table of files and reads, with the same expectations on
// both builds. The Windows build answers through the real profile calls, so
// the table states what the POSIX reader must return.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "os/ini_text.h"
#include "os/os.h"
#include "support/failing_alloc.h"
#include "support/special_path.h"
#include "support/test_support.h"

namespace {

struct IniFile {
  const char* name;
  std::string bytes;
};

// UTF-16 text as a file holds it: byte-order mark first.
std::string Utf16File(const std::u16string& text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// Wide text read through the ANSI code page (1252): characters it has, its
// best-fit stand-ins ('A' for U+0100, ' ' for U+3000) and '?' for the rest.
// Only ASCII blanks are trimmed and only ASCII letters fold.
const char16_t kWideText[] =
    u"[Sec]\r\n"
    u"Key=V\u00e4lue\u20ac\u0100\U0001F600\r\n"
    u"N=42\r\n"
    u"Full=\uff14\uff12\r\n"
    u"Nbsp=\u00a0y\u00a0\r\n"
    u"Ideo=\u3000x\u3000\r\n"
    u"Nul=a\0b\r\n"
    u"Lone=a\xD800"
    u"b\r\n"
    u"[CAF\u00c9]\r\n"
    u"k=cafe\r\n"
    u"[\u212Aey]\r\n"
    u"k=kelvin\r\n"
    u"[\u0100]\r\n"
    u"k=amacron\r\n";
const std::u16string kWide(kWideText, sizeof kWideText / sizeof kWideText[0] - 1);

const IniFile kFiles[] = {
    {"os_ini_basic.ini",
     "; a comment line\n"
     "[Net]\n"
     "Port=8000\n"
     "  Host  =  example  \n"
     "Name = \"quoted value\"\n"
     "Single = 'single'\n"
     "Mixed = \"mixed'\n"
     "Lone = \"\n"
     "Pair = \"\"\n"
     "Inner = a \"b\" c\n"
     "Empty=\n"
     "Blank =    \t\n"
     "NoEquals\n"
     "Dup=first\n"
     "dup=second\n"
     "Inline = a ; b\n"
     "Hash = v # c\n"
     "#Key = hashed\n"
     ";Commented = no\n"
     "Long = abcdefghij\n"
     "QLong = \"abcdefghij\"\n"
     "Eq = a=b\n"
     "\tTabbed\t=\tt v\t\n"
     "[ Spaced ]\n"
     "k = spaced\n"
     "[net]\n"
     "Port=9999\n"
     "Extra=fromdup\n"
     "[Numbers]\n"
     "plain = 12\n"
     "lead =  12abc\n"
     "neg = -3\n"
     "word = x\n"
     "hex = 0x10\n"
     "upperx = 0X10\n"
     "oprefix = 0o17\n"
     "plus = +7\n"
     "octal = 010\n"
     "all = 4294967295\n"
     "wrap = 99999999999\n"
     "quoted = \"42\"\n"
     "empty =\n"
     "binary = 0b101\n"
     "spacesign = - 5\n"
     "comment = 12 ; twelve\n"
     "hexword = 0xzz\n"
     "cut = 0000000000000000000000000000007\n"
     "cutless = 00000000000000000000000000007\n"},
    {"os_ini_bom.ini", "\xEF\xBB\xBF[Sec]\r\nKey=Value\r\nOther = 2 \r\n\r\n[Next]\r\nKey=n\r\n"},
    {"os_ini_noend.ini", "[Sec]\nLast=tail"},
    {"os_ini_lines.ini",
     "Top=before any section\n"
     "[Sec] ; a comment after the name\n"
     "A=1\r"
     "B=2\r\n"
     "[Broken\n"
     "C=3\n"
     "[a]b]\n"
     "D=4\n"
     "[]\n"
     "E=5\n"
     "[Ctl]\n"
     "F=six\x1a\n"},
    // A NUL ends a name or a value where it stands.
    {"os_ini_nul.ini", std::string("[Sec]\nV=ab\0cd\nK\0x=1\nQ=\"q\0\"\n", 27)},
    {"os_ini_utf16le.ini", Utf16File(kWide, false)},
    {"os_ini_utf16be.ini", Utf16File(kWide, true)},
    // An odd last byte, on a line of its own.
    {"os_ini_utf16odd.ini", Utf16File(u"[Sec]\r\nKey=ab\r\n", false) + "A"},
    {"os_ini_utf16bom.ini", "\xFF\xFE"},
    // UTF-16 without its mark is read as ANSI text.
    {"os_ini_utf16nomark.ini", std::string("[\0S\0e\0c\0]\0\r\0\n\0K\0=\0v\0", 20)},
    {"os_ini_utf8.ini",
     "\xEF\xBB\xBF[Sec]\r\n"
     "Key=V\xC3\xA4lue\xE2\x82\xAC\xC4\x80\xF0\x9F\x98\x80\r\n"
     "Full=\xEF\xBC\x94\xEF\xBC\x92\r\n"
     "[CAF\xC3\x89]\r\n"
     "k=cafe\r\n"
     // Broken sequences: a lead without its continuation, a stray byte, an
     // overlong form, a surrogate, a cut sequence, beyond U+10FFFF.
     "[Bad]\r\n"
     "Lead=x\xC3y\r\n"
     "Stray=\xFF\r\n"
     "Overlong=\xC0\x80\r\n"
     "Overlong3=\xE0\x80\xAF\r\n"
     "Surrogate=\xED\xA0\x80\r\n"
     "Cut=\xE2\x82\r\n"
     "Cut4=\xF0\x90\x80"
     "A\r\n"
     "Beyond=\xF4\x90\x80\x80\r\n"},
    {"os_ini_ansi.ini",
     "[CAF\xC9]\r\nk=cafe\r\n[\x8A"
     "a]\r\nk=scaron\r\n[Sec]\r\nNbsp=\xA0y\xA0\r\nHigh=\x80\x81\xFF\r\n"},
};

struct StringCase {
  const char* file;  // null: a file that does not exist
  const char* section;
  const char* key;
  const char* default_value;
  int size;
  const char* expected;
};

const char* const kMissing = "os_ini_does_not_exist.ini";
// A file in a folder that does not exist: the profile calls hand out the
// default as it was given, quotes kept.
const char* const kNoFolder = "os_ini_no_such_folder\\x.ini";

const StringCase kStringCases[] = {
    {"os_ini_basic.ini", "Net", "Port", "d", 64, "8000"},
    {"os_ini_basic.ini", "NET", "pORT", "d", 64, "8000"},
    {"os_ini_basic.ini", "  Net ", " Port\t", "d", 64, "8000"},
    {"os_ini_basic.ini", "Net", "Host", "d", 64, "example"},
    {"os_ini_basic.ini", "Net", "Name", "d", 64, "quoted value"},
    {"os_ini_basic.ini", "Net", "Single", "d", 64, "single"},
    {"os_ini_basic.ini", "Net", "Mixed", "d", 64, "\"mixed'"},
    {"os_ini_basic.ini", "Net", "Lone", "d", 64, "\""},
    {"os_ini_basic.ini", "Net", "Pair", "d", 64, ""},
    {"os_ini_basic.ini", "Net", "Inner", "d", 64, "a \"b\" c"},
    {"os_ini_basic.ini", "Net", "Empty", "d", 64, ""},
    {"os_ini_basic.ini", "Net", "Blank", "d", 64, ""},
    {"os_ini_basic.ini", "Net", "NoEquals", "d", 64, "d"},
    {"os_ini_basic.ini", "Net", "Dup", "d", 64, "first"},
    {"os_ini_basic.ini", "Net", "Inline", "d", 64, "a ; b"},
    {"os_ini_basic.ini", "Net", "Hash", "d", 64, "v # c"},
    {"os_ini_basic.ini", "Net", "#Key", "d", 64, "hashed"},
    {"os_ini_basic.ini", "Net", "Commented", "d", 64, "d"},
    {"os_ini_basic.ini", "Net", "Long", "d", 5, "abcd"},
    {"os_ini_basic.ini", "Net", "Long", "d", 11, "abcdefghij"},
    {"os_ini_basic.ini", "Net", "Long", "d", 1, ""},
    {"os_ini_basic.ini", "Net", "QLong", "d", 5, "abcd"},
    {"os_ini_basic.ini", "Net", "QLong", "d", 12, "abcdefghij"},
    // The cut comes before the closing quote is dropped: an inner text of
    // exactly size - 1 characters loses its last one.
    {"os_ini_basic.ini", "Net", "QLong", "d", 11, "abcdefghi"},
    {"os_ini_basic.ini", "Net", "Pair", "d", 1, ""},
    {"os_ini_basic.ini", "Net", "Single", "d", 2, "s"},
    {"os_ini_basic.ini", "Net", "Eq", "d", 64, "a=b"},
    {"os_ini_basic.ini", "Net", "Tabbed", "d", 64, "t v"},
    {"os_ini_basic.ini", "Net", "Missing", "dflt", 64, "dflt"},
    {"os_ini_basic.ini", "Net", "Missing", "dflt  ", 64, "dflt"},
    {"os_ini_basic.ini", "Net", "Missing", "  dflt", 64, "  dflt"},
    {"os_ini_basic.ini", "Net", "Missing", "'q'", 64, "q"},
    {"os_ini_basic.ini", "Net", "Missing", nullptr, 64, ""},
    {"os_ini_basic.ini", "Net", "Missing", "longdefault", 5, "long"},
    {"os_ini_basic.ini", "Spaced", "k", "d", 64, "spaced"},
    {"os_ini_basic.ini", "Net", "Extra", "d", 64, "d"},
    {"os_ini_basic.ini", "Nowhere", "Port", "d", 64, "d"},
    {"os_ini_basic.ini", "Numbers", "Port", "d", 64, "d"},
    {"os_ini_bom.ini", "Sec", "Key", "d", 64, "Value"},
    {"os_ini_bom.ini", "Sec", "Other", "d", 64, "2"},
    {"os_ini_bom.ini", "Next", "Key", "d", 64, "n"},
    {"os_ini_noend.ini", "Sec", "Last", "d", 64, "tail"},
    {"os_ini_lines.ini", "", "Top", "d", 64, "before any section"},
    {"os_ini_lines.ini", "", "E", "d", 64, "d"},
    {"os_ini_lines.ini", "Sec", "A", "d", 64, "1"},
    {"os_ini_lines.ini", "Sec", "B", "d", 64, "2"},
    {"os_ini_lines.ini", "Sec", "C", "d", 64, "3"},
    {"os_ini_lines.ini", "Sec", "[Broken", "d", 64, "d"},
    {"os_ini_lines.ini", "a]b", "D", "d", 64, "4"},
    {"os_ini_lines.ini", "Ctl", "F", "d", 64, "six"},
    {"os_ini_nul.ini", "Sec", "V", "d", 64, "ab"},
    {"os_ini_nul.ini", "Sec", "K", "d", 64, "1"},
    {"os_ini_nul.ini", "Sec", "Q", "d", 64, "\"q"},
    {nullptr, "Net", "Port", "dflt", 64, "dflt"},
    {nullptr, "Net", "Port", "dflt  ", 64, "dflt"},
    {nullptr, "Net", "Port", "'q'", 64, "q"},
    // A default of spaces keeps one.
    {"os_ini_basic.ini", "Net", "Missing", "   ", 64, " "},
    {nullptr, "Net", "Port", "   ", 64, " "},
    {kNoFolder, "Net", "Port", "   ", 64, " "},
    {kNoFolder, "Net", "Port", "'q'", 64, "'q'"},
    {kNoFolder, "Net", "Port", "'q'  ", 64, "'q'"},
    {kNoFolder, "Net", "Port", "\"q\"", 3, "\"q"},
    {kNoFolder, "Net", "Port", "longdefault", 5, "long"},
    {"os_ini_utf16le.ini", "Sec", "Key", "d", 64,
     "V\xE4lue\x80"
     "A??"},
    {"os_ini_utf16le.ini", "Sec", "Key", "d", 4, "V\xE4l"},
    {"os_ini_utf16le.ini", "Sec", "Full", "d", 64, "42"},
    {"os_ini_utf16le.ini", "Sec", "Nbsp", "d", 64, "\xA0y\xA0"},
    {"os_ini_utf16le.ini", "Sec", "Ideo", "d", 64, " x "},
    {"os_ini_utf16le.ini", "Sec", "Nul", "d", 64, "a"},
    {"os_ini_utf16le.ini", "Sec", "Lone", "d", 64, "a?b"},
    {"os_ini_utf16le.ini", "CAF\xC9", "k", "d", 64, "cafe"},
    {"os_ini_utf16le.ini", "caf\xC9", "k", "d", 64, "cafe"},
    {"os_ini_utf16le.ini", "caf\xE9", "k", "d", 64, "d"},
    {"os_ini_utf16le.ini", "key", "k", "d", 64, "d"},
    {"os_ini_utf16le.ini", "A", "k", "d", 64, "d"},
    {"os_ini_utf16le.ini", "?", "k", "d", 64, "d"},
    {"os_ini_utf16be.ini", "Sec", "Key", "d", 64,
     "V\xE4lue\x80"
     "A??"},
    {"os_ini_utf16be.ini", "Sec", "Lone", "d", 64, "a?b"},
    {"os_ini_utf16be.ini", "CAF\xC9", "k", "d", 64, "cafe"},
    {"os_ini_utf16odd.ini", "Sec", "Key", "d", 64, "ab"},
    {"os_ini_utf16bom.ini", "Sec", "Key", "'d'", 64, "d"},
    {"os_ini_utf16nomark.ini", "Sec", "K", "d", 64, "d"},
    {"os_ini_utf8.ini", "Sec", "Key", "d", 64,
     "V\xE4lue\x80"
     "A??"},
    {"os_ini_utf8.ini", "Sec", "Full", "d", 64, "42"},
    {"os_ini_utf8.ini", "caf\xC9", "k", "d", 64, "cafe"},
    {"os_ini_utf8.ini", "caf\xC3\x89", "k", "d", 64, "d"},
    {"os_ini_utf8.ini", "Bad", "Lead", "d", 64, "x?y"},
    {"os_ini_utf8.ini", "Bad", "Stray", "d", 64, "?"},
    {"os_ini_utf8.ini", "Bad", "Overlong", "d", 64, "??"},
    {"os_ini_utf8.ini", "Bad", "Overlong3", "d", 64, "??"},
    {"os_ini_utf8.ini", "Bad", "Surrogate", "d", 64, "??"},
    {"os_ini_utf8.ini", "Bad", "Cut", "d", 64, "?"},
    {"os_ini_utf8.ini", "Bad", "Cut4", "d", 64, "?A"},
    {"os_ini_utf8.ini", "Bad", "Beyond", "d", 64, "???"},
    {"os_ini_ansi.ini", "caf\xC9", "k", "d", 64, "cafe"},
    {"os_ini_ansi.ini", "caf\xE9", "k", "d", 64, "d"},
    {"os_ini_ansi.ini",
     "\x8A"
     "A",
     "k", "d", 64, "scaron"},
    {"os_ini_ansi.ini",
     "\x9A"
     "a",
     "k", "d", 64, "d"},
    {"os_ini_ansi.ini", "Sec", "Nbsp", "d", 64, "\xA0y\xA0"},
    {"os_ini_ansi.ini", "Sec", "High", "d", 64, "\x80\x81\xFF"},
};

struct IntCase {
  const char* file;  // null: a file that does not exist
  const char* section;
  const char* key;
  int32_t default_value;
  int32_t expected;
};

const IntCase kIntCases[] = {
    {"os_ini_basic.ini", "Numbers", "plain", 5, 12},
    {"os_ini_basic.ini", "numbers", "PLAIN", 5, 12},
    {"os_ini_basic.ini", "Numbers", "lead", 5, 12},
    {"os_ini_basic.ini", "Numbers", "neg", 5, -3},
    {"os_ini_basic.ini", "Numbers", "word", 5, 0},
    {"os_ini_basic.ini", "Numbers", "hex", 5, 16},
    {"os_ini_basic.ini", "Numbers", "upperx", 5, 0},
    {"os_ini_basic.ini", "Numbers", "oprefix", 5, 15},
    {"os_ini_basic.ini", "Numbers", "plus", 5, 7},
    {"os_ini_basic.ini", "Numbers", "octal", 5, 10},
    {"os_ini_basic.ini", "Numbers", "all", 5, -1},
    {"os_ini_basic.ini", "Numbers", "wrap", 5, 1215752191},
    {"os_ini_basic.ini", "Numbers", "quoted", 5, 42},
    {"os_ini_basic.ini", "Numbers", "empty", 5, 5},
    {"os_ini_basic.ini", "Numbers", "binary", 5, 5},
    {"os_ini_basic.ini", "Numbers", "spacesign", 5, 0},
    {"os_ini_basic.ini", "Numbers", "comment", 5, 12},
    {"os_ini_basic.ini", "Numbers", "hexword", 5, 0},
    // The number is read from at most 29 characters.
    {"os_ini_basic.ini", "Numbers", "cut", 5, 0},
    {"os_ini_basic.ini", "Numbers", "cutless", 5, 7},
    {"os_ini_basic.ini", "Numbers", "absent", 5, 5},
    {"os_ini_basic.ini", "Numbers", "absent", -7, -7},
    {"os_ini_basic.ini", "Net", "Port", 5, 8000},
    {"os_ini_basic.ini", "Net", "NoEquals", 5, 5},
    {"os_ini_basic.ini", "Net", "Blank", 5, 5},
    {"os_ini_bom.ini", "Sec", "Other", 5, 2},
    {nullptr, "Numbers", "plain", 5, 5},
    {kNoFolder, "Numbers", "plain", 5, 5},
    {"os_ini_utf16le.ini", "Sec", "N", 5, 42},
    {"os_ini_utf16be.ini", "Sec", "N", 5, 42},
    // Full-width digits are handed out as ASCII digits, but read as no number.
    {"os_ini_utf16le.ini", "Sec", "Full", 5, 0},
    {"os_ini_utf8.ini", "Sec", "Full", 5, 0},
};

class OsIni : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const IniFile& f : kFiles)
      ASSERT_TRUE(test_support::WriteFile(test_support::ProgramFile(f.name), f.bytes));
    test_support::RemoveFile(test_support::ProgramFile(kMissing));
  }
  static void TearDownTestSuite() {
    for (const IniFile& f : kFiles) test_support::RemoveFile(test_support::ProgramFile(f.name));
  }
  static std::string path_of(const char* file) {
    return test_support::ProgramFile(file ? file : kMissing);
  }
};

TEST_F(OsIni, StringTable) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(std::string(c.file ? c.file : kMissing) + " [" + c.section + "] " + c.key +
                 " size " + std::to_string(c.size));
    char value[80];
    memset(value, 'Z', sizeof value);
    int stored = os_ini_read_string(path_of(c.file).c_str(), c.section, c.key, c.default_value,
                                    value, c.size);
    EXPECT_STREQ(c.expected, value);
    EXPECT_EQ(static_cast<int>(strlen(c.expected)), stored);
    EXPECT_EQ('Z', value[c.size]) << "wrote past the buffer";
  }
}

TEST_F(OsIni, IntTable) {
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(std::string(c.file ? c.file : kMissing) + " [" + c.section + "] " + c.key);
    EXPECT_EQ(c.expected,
              os_ini_read_int(path_of(c.file).c_str(), c.section, c.key, c.default_value));
  }
}

#if defined(LINKPROBE_FAILING_ALLOC)
// A read that runs out of memory at any of its allocations (the file's
// bytes, the text, its units, its entries) reads the file as missing and
// says why at the next os_ini_read_fault on its own thread, once; when the
// allocations go through, the file reads again and nothing is said.
TEST_F(OsIni, AReadWithoutMemoryReadsAsMissingAndSaysWhy) {
  const std::string path = path_of("os_ini_basic.ini");
  char reason[32];
  (void)os_ini_read_fault(reason, sizeof reason);  // what earlier tests met
  int failure_points = 0;
  for (int skip = 0; skip < 16; ++skip) {
    SCOPED_TRACE("allocations before the failing one: " + std::to_string(skip));
    int32_t port = 0;
    int failed = 0;
    {
      test_support::FailingAllocations failing(1, skip);
      port = os_ini_read_int(path.c_str(), "Net", "Port", 5);
      failed = failing.failed();
    }
    bool other_thread_fault = true;
    std::thread other([&] { other_thread_fault = os_ini_read_fault(nullptr, 0); });
    other.join();
    EXPECT_FALSE(other_thread_fault);
    memset(reason, 'Z', sizeof reason);
    const bool fault = os_ini_read_fault(reason, sizeof reason);
    if (failed == 0) {
      EXPECT_EQ(8000, port);
      EXPECT_FALSE(fault);
      EXPECT_STREQ("", reason);
      break;
    }
    ++failure_points;
    EXPECT_EQ(5, port);
    EXPECT_TRUE(fault);
    EXPECT_STREQ("out of memory", reason);
    EXPECT_FALSE(os_ini_read_fault(reason, sizeof reason));  // said once
  }
  EXPECT_GE(failure_points, 4);

  // The string read as well; a missing file reads as missing with nothing
  // to say, also without memory.
  char value[16];
  {
    test_support::FailingAllocations failing;
    EXPECT_EQ(4, os_ini_read_string(path.c_str(), "Net", "Port", "dflt", value, sizeof value));
  }
  EXPECT_STREQ("dflt", value);
  EXPECT_TRUE(os_ini_read_fault(reason, sizeof reason));
  {
    test_support::FailingAllocations failing;
    EXPECT_EQ(9, os_ini_read_int(path_of(nullptr).c_str(), "Net", "Port", 9));
  }
  EXPECT_FALSE(os_ini_read_fault(reason, sizeof reason));
}
#endif

TEST_F(OsIni, MissingDirectoryReadsAsDefault) {
  std::string path = test_support::ProgramFile("no_such_directory\\x.ini");
  char value[16];
  EXPECT_EQ(4, os_ini_read_string(path.c_str(), "Net", "Port", "dflt", value, sizeof value));
  EXPECT_STREQ("dflt", value);
  EXPECT_EQ(9, os_ini_read_int(path.c_str(), "Net", "Port", 9));
}

TEST_F(OsIni, NullNamesReadAsDefault) {
  std::string path = path_of("os_ini_basic.ini");
  char value[16];
  EXPECT_EQ(4, os_ini_read_string(nullptr, "Net", "Port", "dflt", value, sizeof value));
  EXPECT_STREQ("dflt", value);
  EXPECT_EQ(4, os_ini_read_string(path.c_str(), nullptr, "Port", "dflt", value, sizeof value));
  EXPECT_STREQ("dflt", value);
  EXPECT_EQ(0, os_ini_read_string(path.c_str(), "Net", nullptr, nullptr, value, sizeof value));
  EXPECT_STREQ("", value);
  // As a file that cannot be opened: quotes kept, trailing spaces cut.
  EXPECT_EQ(3, os_ini_read_string(path.c_str(), "Net", nullptr, "'q'  ", value, sizeof value));
  EXPECT_STREQ("'q'", value);
  EXPECT_EQ(3, os_ini_read_string(nullptr, "Net", "Port", "'q'  ", value, sizeof value));
  EXPECT_STREQ("'q'", value);
  EXPECT_EQ(9, os_ini_read_int(nullptr, "Net", "Port", 9));
  EXPECT_EQ(9, os_ini_read_int(path.c_str(), "Net", nullptr, 9));
}

// Only a regular file is read, on POSIX of at most 1 MiB (Windows reads one of
// any size, as its profile calls do). Anything else reads as a file that
// cannot be opened (the default as given, quotes kept), no read waits on it
// or reads without end, and the refusal is there to be told, with its
// reason; a missing file is no refusal.
TEST_F(OsIni, WhatIsNoRegularFileReadsAsUnopened) {
  using test_support::SpecialPath;
  const std::string text = "[Net]\nPort=8000\n";
  const std::string at_cap = text + std::string(INI_FILE_MAX_BYTES - text.size(), ';');
  const std::string at_cap_path = test_support::ProgramFile("os_ini_at_cap.ini");
  const std::string over_cap_path = test_support::ProgramFile("os_ini_over_cap.ini");
  ASSERT_TRUE(test_support::WriteFile(at_cap_path, at_cap));
  ASSERT_TRUE(test_support::WriteFile(over_cap_path, at_cap + ";"));
  SpecialPath folder(SpecialPath::kFolder, test_support::ProgramFile("os_ini_folder.ini"));
  SpecialPath pipe(SpecialPath::kNamedPipe, test_support::ProgramFile("os_ini_pipe.ini"));
  SpecialPath device(SpecialPath::kDevice, test_support::ProgramFile("os_ini_device.ini"));
  struct Case {
    const char* what;
    std::string path;
    const char* expected;
    int32_t number;
    const char* refusal;  // null: not refused
  } cases[] = {
    {"a file of 1 MiB", at_cap_path, "8000", 8000, nullptr},
#if defined(_WIN32)
    {"a file over 1 MiB", over_cap_path, "8000", 8000, nullptr},
#else
    {"a file over 1 MiB", over_cap_path, "'d'", 9, "it is larger than 1 MiB"},
#endif
    {"no file", test_support::ProgramFile("os_ini_missing.ini"), "d", 9, nullptr},
    {SpecialPath::NameOf(SpecialPath::kFolder), folder.path(), "'d'", 9, "it is a folder"},
    {SpecialPath::NameOf(SpecialPath::kNamedPipe), pipe.path(), "'d'", 9, "it is a named pipe"},
    {SpecialPath::NameOf(SpecialPath::kDevice), device.path(), "'d'", 9, "it is a device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + c.path);
    ASSERT_FALSE(c.path.empty()) << "could not be made";
    std::string value;
    int32_t number = 0;
    const bool ended = test_support::EndsWithin(
        10000,
        [&] {
          char read[16];
          os_ini_read_string(c.path.c_str(), "Net", "Port", "'d'", read, sizeof read);
          value = read;
          number = os_ini_read_int(c.path.c_str(), "Net", "Port", 9);
        },
        [&] { pipe.FreeReader(); });
    EXPECT_TRUE(ended) << "the read waited";
    EXPECT_EQ(c.expected, value);
    EXPECT_EQ(c.number, number);
    char reason[64] = {'x', '\0'};
    EXPECT_EQ(os_ini_file_refused(c.path.c_str(), reason, sizeof reason), c.refusal != nullptr);
    EXPECT_STREQ(c.refusal != nullptr ? c.refusal : "x", reason);
  }
  test_support::RemoveFile(at_cap_path);
  test_support::RemoveFile(over_cap_path);
}

TEST_F(OsIni, ZeroSizeWritesNothing) {
  char value[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(0,
            os_ini_read_string(path_of("os_ini_basic.ini").c_str(), "Net", "Port", "d", value, 0));
  EXPECT_EQ('Z', value[0]);
}

}  // namespace
