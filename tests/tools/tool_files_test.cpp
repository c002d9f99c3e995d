// Files the tools are told to read: what is read, and the reason given for
// each kind of file that cannot be.
#include "tool_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace {

// The path handed to the lptool calls, which is also the text their messages quote. The
// test_support helpers take the ProgramFile form instead, so a test that creates a file and then
// reads it uses both.
std::string Native(const std::string& name) {
  return test_support::NativePath(test_support::ProgramFile(name));
}

TEST(ToolFiles, ReadsAWholeFileUpToItsLimit) {
  const std::string path = Native("tool_files_test.txt");
  std::string bytes(5000, 'x');
  // The length of 10 is given because the literal holds a NUL: 2 + 3 + 1 + 4 bytes, which makes
  // 5010 in all. Comparing the whole string then shows a carriage return dropped on reading, or a
  // text that ends at the NUL.
  bytes.append("\r\nend\0tail", 10);
  ASSERT_TRUE(test_support::WriteFile(test_support::ProgramFile("tool_files_test.txt"), bytes));
  std::string text;
  std::string problem;
  ASSERT_TRUE(lptool::ReadWholeFile(path, bytes.size(), &text, &problem)) << problem;
  EXPECT_EQ(text, bytes);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(lptool::ReadProblem(path), "");

  // The limit is inclusive: 5010 bytes pass with a limit of 5010 and are refused with 5009.
  EXPECT_FALSE(lptool::ReadWholeFile(path, bytes.size() - 1, &text, &problem));
  EXPECT_EQ(problem, "cannot read \"" + path + "\": it is larger than " +
                         std::to_string(bytes.size() - 1) + " bytes");
  test_support::RemoveFile(test_support::ProgramFile("tool_files_test.txt"));
}

TEST(ToolFiles, NamesTheFileAndTheReason) {
  const std::string folder = Native("tool_files_folder");
  // The folder is made empty, so missing.ini is surely absent while its parent exists.
  ASSERT_TRUE(test_support::MakeEmptyFolder(test_support::ProgramFile("tool_files_folder")));
  const std::string missing = Native("tool_files_folder\\missing.ini");
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {folder, "cannot read \"" + folder + "\": it is a directory"},
      {missing, "cannot read \"" + missing + "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lptool::ReadProblem(c.path), c.problem);
    std::string text = "kept";
    std::string problem;
    EXPECT_FALSE(lptool::ReadWholeFile(c.path, 1024, &text, &problem));
    EXPECT_EQ(problem, c.problem);
  }
  EXPECT_EQ(lptool::OpenProblem("write", missing, ENOENT),
            "cannot write \"" + missing + "\": No such file or directory");
  // With an error number of 0 the reason has to come from the path itself, which is a directory
  // here.
  EXPECT_EQ(lptool::OpenProblem("write", folder, 0),
            "cannot write \"" + folder + "\": it is a directory");
  test_support::RemoveFolder(test_support::ProgramFile("tool_files_folder"));
}

#if !defined(_WIN32)
TEST(ToolFiles, ADeviceOrPipeIsNotReadAsAFile) {
  EXPECT_EQ(lptool::ReadProblem("/dev/zero"),
            "cannot read \"/dev/zero\": it is not a regular file");
  std::string text;
  std::string problem;
  // /dev/zero never ends, so its kind has to be judged before its size: nothing may reach the
  // text, although up to 1 MiB would be allowed.
  EXPECT_FALSE(lptool::ReadWholeFile("/dev/zero", 1 << 20, &text, &problem));
  EXPECT_EQ(text, "");
}
#endif

}  // namespace
