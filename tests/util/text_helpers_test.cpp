// The bounded text helpers: every result code, exact fits and one past, and
// what a cut or refused call leaves in its destination.
#include "util/text_helpers.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"

namespace {

// A 16-byte destination pre-filled with a marker text, to see whether a call
// touched it.
struct Dest {
  char bytes[16];
  Dest() {
    memset(bytes, 0, sizeof bytes);
    // Five bytes, so the marker's terminator is copied too.
    memcpy(bytes, "MARK", 5);
  }
};

// BoundedFormat takes a va_list, so this wrapper lets the tables pass plain arguments. The result
// is kept in a variable because va_end has to run before the return.
int FormatV(char* destination, int size, int max_count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = BoundedFormat(destination, size, max_count, format, args);
  va_end(args);
  return result;
}

// The calls build on one another in the same buffer: "abc" and "de" give "abcde", then two
// characters of "xyz" replace it all. Copying and appending report success as 0, formatting as the
// number of characters written.
TEST(TextOpTable, HoldsThePrimitivesInOrder) {
  char buffer[8] = {};
  EXPECT_EQ(0, TextOpTable.BoundedCopy(buffer, 8, "abc"));
  EXPECT_EQ(0, TextOpTable.BoundedAppend(buffer, 8, "de"));
  EXPECT_STREQ("abcde", buffer);
  EXPECT_EQ(0, TextOpTable.BoundedCopyN(buffer, 8, "xyz", 2));
  EXPECT_STREQ("xy", buffer);
  EXPECT_EQ(2, FormatV(buffer, 8, -1, "%d", 42));
  EXPECT_STREQ("42", buffer);
}

// The null destination is a flag of its own because the real one is a Dest made afresh for each
// case in the loop.
struct CopyCase {
  const char* name;
  bool null_dest;
  int size;
  const char* source;
  int result;
  const char* after;  // destination afterwards ("MARK" = untouched)
};

// 34 reports a text that does not fit, 22 a bad argument. A size of 0 is judged before the null
// destination, so both together give 34. Ten characters need eleven bytes with the terminator, so
// "10 into 10" is refused, and a refused copy leaves the destination as it was rather than cut.
TEST(BoundedCopy, Table) {
  const CopyCase cases[] = {
      {"size 0", false, 0, "a", 34, "MARK"},
      {"negative size", false, -1, "a", 22, "MARK"},
      {"null source", false, 10, nullptr, 22, "MARK"},
      {"null destination", true, 10, "a", 22, nullptr},
      {"null destination size 0", true, 0, "a", 34, nullptr},
      {"9 into 10", false, 10, "123456789", 0, "123456789"},
      {"10 into 10", false, 10, "1234567890", 34, "MARK"},
      {"empty", false, 1, "", 0, ""},
      {"1 into 1", false, 1, "a", 34, "MARK"},
  };
  for (const CopyCase& c : cases) {
    Dest d;
    EXPECT_EQ(c.result, BoundedCopy(c.null_dest ? nullptr : d.bytes, c.size, c.source)) << c.name;
    // A null "after" belongs to the cases with a null destination, where there is no text to
    // compare.
    if (c.after != nullptr) {
      EXPECT_STREQ(c.after, d.bytes) << c.name;
    }
  }
}

// The size is that of the whole destination, not of the room left: "abc" and "de" with the
// terminator fill 6 bytes exactly, and "def" would need 7. A refused append leaves the old text
// whole.
TEST(BoundedAppend, Table) {
  struct Case {
    const char* name;
    const char* start;
    int size;
    const char* source;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"exact fill", "abc", 6, "de", 0, "abcde"},
      {"one past", "abc", 6, "def", 34, "abc"},
      {"size 0", "abc", 0, "d", 34, "abc"},
      {"negative size", "abc", -5, "d", 22, "abc"},
      {"null source", "abc", 10, nullptr, 22, "abc"},
      {"empty onto empty", "", 1, "", 0, ""},
      // An unterminated destination never lets the length run past size.
      {"unterminated", "abcdefghijklmno", 4, "", 34, "abcdefghijklmno"},
  };
  for (const Case& c : cases) {
    char buffer[16] = {};
    // The longest start text has 15 characters, so with its terminator it just fills the buffer.
    memcpy(buffer, c.start, strlen(c.start) + 1);
    EXPECT_EQ(c.result, BoundedAppend(buffer, c.size, c.source)) << c.name;
    EXPECT_STREQ(c.after, buffer) << c.name;
  }
  // The order of checks is the one BoundedCopy has: a null destination gives 22, but 34 once the
  // size is 0.
  EXPECT_EQ(22, BoundedAppend(nullptr, 4, "a"));
  EXPECT_EQ(34, BoundedAppend(nullptr, 0, "a"));
}

// The count has to be from 1 to size - 1. A count equal to the size is refused with 22 but empties
// the destination, while the other refusals here leave it untouched. A size of 0 gives 22, not the
// 34 of BoundedCopy.
TEST(BoundedCopyN, Table) {
  struct Case {
    const char* name;
    int size;
    const char* source;
    int n;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"part of source", 10, "abcdef", 3, 0, "abc"}, {"n is size - 1", 4, "abcdef", 3, 0, "abc"},
      {"n equals size", 3, "abcdef", 3, 22, ""},     {"n zero", 10, "abc", 0, 22, "MARK"},
      {"n negative", 10, "abc", -1, 22, "MARK"},     {"size 0", 0, "abc", 1, 22, "MARK"},
      {"null source", 10, nullptr, 1, 22, "MARK"},
  };
  for (const Case& c : cases) {
    Dest d;
    EXPECT_EQ(c.result, BoundedCopyN(d.bytes, c.size, c.source, c.n)) << c.name;
    EXPECT_STREQ(c.after, d.bytes) << c.name;
  }
}

// Padding runs up to and including index n, whatever the length of the source: "ab" with n = 6
// clears bytes 2 to 6 and leaves byte 7 alone. A caller therefore needs n + 1 writable bytes even
// for a short text.
TEST(BoundedCopyN, FillsWithZerosUpToN) {
  char buffer[10];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(0, BoundedCopyN(buffer, 10, "ab", 6));
  for (int i = 2; i <= 6; ++i) EXPECT_EQ('\0', buffer[i]) << i;
  EXPECT_EQ('x', buffer[7]);
  EXPECT_STREQ("ab", buffer);
}

// The text is held to the smaller of size - 1 and the maximum count, where -1 means that only the
// size limits it. A cut text is still terminated but reported as -1: "hello" into 5 bytes leaves
// "hell". Since refused calls also give -1, the result alone does not tell whether the destination
// was written.
TEST(BoundedFormat, Table) {
  struct Case {
    const char* name;
    int size;
    int max_count;
    const char* text;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"fits", 16, -1, "hello", 5, "hello"},
      {"exact fit", 6, -1, "hello", 5, "hello"},
      {"one past, cut", 5, -1, "hello", -1, "hell"},
      {"max count cuts", 16, 3, "hello", -1, "hel"},
      {"max count exact", 16, 5, "hello", 5, "hello"},
      {"max count above size", 4, 100, "hello", -1, "hel"},
      {"max count 0", 16, 0, "hello", -1, "MARK"},
      {"max count -2", 16, -2, "hello", -1, "MARK"},
      {"size 0", 0, -1, "hello", -1, "MARK"},
      {"size 1, empty text", 1, -1, "", 0, ""},
      {"size 1, cut", 1, -1, "a", -1, ""},
  };
  for (const Case& c : cases) {
    Dest d;
    EXPECT_EQ(c.result, FormatV(d.bytes, c.size, c.max_count, "%s", c.text)) << c.name;
    EXPECT_STREQ(c.after, d.bytes) << c.name;
  }
  // One destination serves both calls: the first has none to write to, and the second must leave
  // the marker in place because its format is null.
  Dest d;
  EXPECT_EQ(-1, FormatV(nullptr, 16, -1, "%s", "a"));
  EXPECT_EQ(-1, FormatV(d.bytes, 16, -1, nullptr));
  EXPECT_STREQ("MARK", d.bytes);
}

// A terminator is put at index max_count as well as after the text: "ab" with a count of 5 clears
// byte 5 and leaves byte 6. Bytes behind a short text are therefore not all preserved.
TEST(BoundedFormat, TerminatesAtCountEvenWhenShorter) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(2, FormatV(buffer, 8, 5, "%s", "ab"));
  EXPECT_EQ('\0', buffer[5]);
  EXPECT_EQ('x', buffer[6]);
}

// Here the maximum count has to be positive: the -1 that BoundedFormat takes as "no limit of its
// own" is refused and leaves the marker. Otherwise the smaller limit wins as it does there, so
// size 4 and count 15 keep "hel".
TEST(FormatText, Table) {
  struct Case {
    const char* name;
    int size;
    int max_count;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"fits", 16, 15, 5, "hello"},       {"max count smaller", 16, 3, -1, "hel"},
      {"size smaller", 4, 15, -1, "hel"}, {"-1 is refused", 16, -1, -1, "MARK"},
      {"max count 0", 16, 0, -1, "MARK"}, {"size 0", 0, 5, -1, "MARK"},
      {"size 1", 1, 5, -1, ""},
  };
  for (const Case& c : cases) {
    Dest d;
    EXPECT_EQ(c.result, FormatText(d.bytes, c.size, c.max_count, "%s", "hello")) << c.name;
    EXPECT_STREQ(c.after, d.bytes) << c.name;
  }
  EXPECT_EQ(-1, FormatText(nullptr, 16, 15, "%s", "hello"));
}

// These wrappers answer 1 or 0 instead of an error code, and a refusal leaves the destination
// alone. That differs from BoundedCopyN, which empties it when the count equals the size. "MARK"
// and "abc" need 8 bytes with the terminator, so appending into 7 is refused.
TEST(GuardedWrappers, RefuseWithoutTouching) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, which is what lets them convert to this pointer. Each one names
    // its own size and ignores the second argument, so the loop just passes 0.
    int (*call)(char* destination, int size);
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"copy fits", [](char* d, int) { return CopyText(d, 4, "abc"); }, 1, "abc"},
      {"copy one past", [](char* d, int) { return CopyText(d, 3, "abc"); }, 0, "MARK"},
      {"copy null source", [](char* d, int) { return CopyText(d, 4, nullptr); }, 0, "MARK"},
      {"copy size 0", [](char* d, int) { return CopyText(d, 0, ""); }, 0, "MARK"},
      {"copyn fits", [](char* d, int) { return CopyTextN(d, 4, "abcdef", 3); }, 1, "abc"},
      {"copyn n = size", [](char* d, int) { return CopyTextN(d, 3, "abcdef", 3); }, 0, "MARK"},
      {"copyn n 0", [](char* d, int) { return CopyTextN(d, 3, "abc", 0); }, 0, "MARK"},
      {"append fits", [](char* d, int) { return AppendText(d, 8, "abc"); }, 1, "MARKabc"},
      {"append one past", [](char* d, int) { return AppendText(d, 7, "abc"); }, 0, "MARK"},
      {"append null", [](char* d, int) { return AppendText(d, 8, nullptr); }, 0, "MARK"},
      {"append size 0", [](char* d, int) { return AppendText(d, 0, ""); }, 0, "MARK"},
  };
  for (const Case& c : cases) {
    Dest d;
    EXPECT_EQ(c.result, c.call(d.bytes, 0)) << c.name;
    EXPECT_STREQ(c.after, d.bytes) << c.name;
  }
  EXPECT_EQ(0, CopyText(nullptr, 4, "a"));
  EXPECT_EQ(0, CopyTextN(nullptr, 4, "a", 1));
  EXPECT_EQ(0, AppendText(nullptr, 4, "a"));
}

// The debug sink is a plain function, so it finds the running test's lines through this pointer.
// It has to be set before the sink is installed.
std::vector<std::string>* g_debug_lines = nullptr;
void CaptureDebug(const char* text, void*) { g_debug_lines->push_back(text); }

TEST(DebugPrint, KeepsAtMost1022Characters) {
  std::vector<std::string> lines;
  g_debug_lines = &lines;
  os_set_debug_sink(CaptureDebug, nullptr);
  DebugPrint("Varno[Error]: id=%d", 7);
  const std::string long_text(2000, 'z');
  DebugPrint("%s", long_text.c_str());
  // The sink comes off before the ASSERT, which can leave the test early. The pointer still names
  // a local vector, and a later debug line would write to it after its end.
  os_set_debug_sink(nullptr, nullptr);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Varno[Error]: id=7", lines[0]);
  EXPECT_EQ(std::string(1022, 'z'), lines[1]);
}

// Tabs count as blank here, like spaces. A path is not relative if it starts with a backslash or
// has a colon, even a late one as in "dir\c:x". A leading forward slash does not make it absolute,
// and null and empty paths count as relative.
TEST(PathTests, BlankAndRelative) {
  EXPECT_TRUE(IsBlank(nullptr));
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t \t"));
  EXPECT_FALSE(IsBlank(" a "));
  struct Case {
    const char* path;
    bool relative;
  };
  const Case cases[] = {
      {"C:a.ini", false},      {"\\dir\\a.ini", false}, {"C:\\dir\\a.ini", false}, {"a.ini", true},
      {"config\\a.ini", true}, {"/etc/a.ini", true},    {"dir\\c:x", false},       {"", true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.relative, IsRelativePath(c.path)) << (c.path ? c.path : "(null)");
  }
}

TEST(PathTests, FindLastSeparator) {
  // A backslash wins over a forward slash even when the slash comes later: the result is index 1,
  // not 3. Forward slashes decide only where there is no backslash.
  const char* mixed = "a\\b/c";
  EXPECT_EQ(mixed + 1, FindLastSeparator(mixed));
  const char* slashes = "a/b/c";
  EXPECT_EQ(slashes + 3, FindLastSeparator(slashes));
  const char* back = "a\\b\\c";
  EXPECT_EQ(back + 3, FindLastSeparator(back));
  EXPECT_EQ(nullptr, FindLastSeparator("abc"));
  EXPECT_EQ(nullptr, FindLastSeparator(nullptr));
}

TEST(ExeDirectory, FirstCallsFromSeveralThreadsAgree) {
  // Runs before any other test asks for the directory, so the threads race
  // for the first fill; each must see the complete, cut text.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is not resized meanwhile, so the strings
    // need no lock. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = GetExeDirectory(); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(seen[0], s);
  EXPECT_FALSE(seen[0].empty());
}

TEST(ExeDirectory, IsTheExecutablesDirectoryWithoutSeparator) {
  char path[kPathSize] = {};
  ASSERT_EQ(os_executable_path(path, kPathSize), OS_OK);
  ASSERT_NE(path[0], '\0');
  const std::string full(path);
  // Cutting at the last backslash leaves the separator out, which is why the joins put one in
  // front of the name.
  const std::string dir = full.substr(0, full.rfind('\\'));
  EXPECT_EQ(dir, GetExeDirectory());
  EXPECT_EQ(GetExeDirectory(), GetExeDirectory());  // the same cache every time
}

TEST(Joins, ExeDirectory) {
  const std::string dir = GetExeDirectory();
  char buffer[kPathSize] = {};
  EXPECT_EQ(1, JoinExeDirectory("Varno.ini", buffer, kPathSize));
  EXPECT_EQ(dir + "\\Varno.ini", buffer);
  const std::string long_name(400, 'n');
  // An overlong name is cut and the call still returns 1, so success does not mean that the whole
  // path is there. With a size of 2 the result is even empty.
  EXPECT_EQ(1, JoinExeDirectory(long_name.c_str(), buffer, kPathSize));
  EXPECT_EQ(258u, strlen(buffer));
  EXPECT_EQ(1, JoinExeDirectory("x", buffer, 2));
  EXPECT_STREQ("", buffer);
  Dest d;
  // A size of 1 is refused with 0 and the destination left alone, unlike the size of 2 above.
  EXPECT_EQ(0, JoinExeDirectory("x", d.bytes, 1));
  EXPECT_EQ(0, JoinExeDirectory(nullptr, d.bytes, 16));
  EXPECT_EQ(0, JoinExeDirectory("x", nullptr, 16));
  EXPECT_STREQ("MARK", d.bytes);
}

// The name goes behind the last separator of the file's path. A path without one is kept whole and
// gets a backslash, so "C:a.ini" acts as a directory. A piece that does not fit is skipped, not
// cut: "C:\dir\" needs 8 bytes, so a size of 7 drops it, but "b.dll" needs 6 and is still written.
// The result is 1 in these cases too.
TEST(Joins, FileDirectory) {
  struct Case {
    const char* file;
    const char* name;
    int size;
    const char* result;
  };
  const Case cases[] = {
      {"C:\\dir\\a.ini", "b.dll", 260, "C:\\dir\\b.dll"},
      {"C:a.ini", "b.dll", 260, "C:a.ini\\b.dll"},
      {"dir/a.ini", "b.dll", 260, "dir/b.dll"},
      {"C:\\dir\\a.ini", "b.dll", 13, "C:\\dir\\b.dll"},  // exact fit: 12 characters
      {"C:\\dir\\a.ini", "b.dll", 12, "C:\\dir\\"},       // name skipped
      {"C:\\dir\\a.ini", "b.dll", 7, "b.dll"},            // directory skipped, name kept
      {"abcdefg.ini", "b", 4, "\\b"},                     // whole path skipped
  };
  for (const Case& c : cases) {
    // The old content shows that the join replaces the buffer's text instead of adding to it.
    char buffer[kPathSize] = "junk";
    EXPECT_EQ(1, JoinFileDirectory(c.file, c.name, buffer, c.size)) << c.file << " " << c.size;
    EXPECT_STREQ(c.result, buffer) << c.file << " " << c.size;
  }
  Dest d;
  EXPECT_EQ(0, JoinFileDirectory(nullptr, "b", d.bytes, 16));
  EXPECT_EQ(0, JoinFileDirectory("a", nullptr, d.bytes, 16));
  EXPECT_EQ(0, JoinFileDirectory("a", "b", d.bytes, 0));
  EXPECT_STREQ("MARK", d.bytes);
}

// Just spaces are trimmed: in "\ta " the tab stays and the length is 2. The result is the trimmed
// length, so 0 stands for a text of spaces as well as for a refused one.
TEST(Trimming, TrimSpaces) {
  struct Case {
    const char* text;
    int size;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"  a b  ", 16, 3, "a b"}, {"\ta ", 16, 2, "\ta"},
      {"   ", 16, 0, ""},        {"abc", 4, 3, "abc"},  // one below the size
      {"abc", 3, 0, ""},  // exactly as long as the size: refused, emptied
      {"", 16, 0, ""},
  };
  for (const Case& c : cases) {
    Dest d;
    EXPECT_EQ(c.result, TrimSpaces(c.text, d.bytes, c.size)) << '"' << c.text << '"';
    EXPECT_STREQ(c.after, d.bytes) << '"' << c.text << '"';
  }
  // A null text or a size of 0 leaves the destination untouched, whereas a text that is too long
  // empties it.
  Dest d;
  EXPECT_EQ(0, TrimSpaces(nullptr, d.bytes, 16));
  EXPECT_EQ(0, TrimSpaces("a", d.bytes, 0));
  EXPECT_STREQ("MARK", d.bytes);
  EXPECT_EQ(0, TrimSpaces("a", nullptr, 16));
}

TEST(Trimming, InPlace) {
  char text[16] = "   left   ";
  // Source and destination are the same buffer, so the text moves down over its own leading
  // spaces, and the function has to cope with the overlap.
  EXPECT_EQ(4, TrimSpaces(text, text, sizeof text));
  EXPECT_STREQ("left", text);
}

// A tab is not trimmed, so it counts as content here although IsBlank calls it blank. A text of
// 1024 characters or more goes the way of an overlong one in TrimSpaces and counts as empty, so
// 1023 is the longest that is seen as text.
TEST(Trimming, IsEmptyTrimmed) {
  EXPECT_TRUE(IsEmptyTrimmed(nullptr));
  EXPECT_TRUE(IsEmptyTrimmed(""));
  EXPECT_TRUE(IsEmptyTrimmed("   "));
  EXPECT_FALSE(IsEmptyTrimmed("\t"));
  EXPECT_FALSE(IsEmptyTrimmed(std::string(1023, 'a').c_str()));
  EXPECT_TRUE(IsEmptyTrimmed(std::string(1024, 'a').c_str()));
}

}  // namespace
