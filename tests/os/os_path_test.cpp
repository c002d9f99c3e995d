// Paths in the internal (Windows) form on both builds, and the file calls
// that take them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"

namespace {

// Each slash is replaced in place, one for one: the "//" in "a\b//c" comes out as two backslashes
// rather than one, so the text keeps its length.
TEST(OsPath, ToInternalTurnsEverySlash) {
  char path[] = "/opt/game/bin/host";
  os_path_to_internal(path);
  EXPECT_STREQ("\\opt\\game\\bin\\host", path);
  char mixed[] = "config/a\\b//c";
  os_path_to_internal(mixed);
  EXPECT_STREQ("config\\a\\b\\\\c", mixed);
  os_path_to_internal(nullptr);  // ignored
}

// The POSIX build converts without regard to a drive prefix, so "C:/Game\Client" loses its slash
// there, while the Windows build must leave the same mix as it was.
TEST(OsPath, FromHostIsInternalOnPosixAndUntouchedOnWindows) {
  char path[] = "/opt/game/cfg/Varno.ini";
  os_path_from_host(path);
  char drive[] = "C:/Game\\Client";
  os_path_from_host(drive);
#ifdef _WIN32
  EXPECT_STREQ("/opt/game/cfg/Varno.ini", path);
  EXPECT_STREQ("C:/Game\\Client", drive);
#else
  EXPECT_STREQ("\\opt\\game\\cfg\\Varno.ini", path);
  EXPECT_STREQ("C:\\Game\\Client", drive);
#endif
  os_path_from_host(nullptr);  // ignored
}

TEST(OsPath, ExecutablePathIsInternalAndCut) {
  char path[1024];
  ASSERT_EQ(OS_OK, os_executable_path(path, sizeof path));
  ASSERT_GT(strlen(path), 0u);
  EXPECT_EQ(nullptr, strchr(path, '/'));
  std::string text(path);
  EXPECT_NE(std::string::npos, text.find("os_test"));
#ifdef _WIN32
  EXPECT_EQ(':', path[1]);
#else
  EXPECT_EQ('\\', path[0]);
#endif
  // The backslash path goes straight back into a file call, which must find the program by it on
  // POSIX as well.
  EXPECT_TRUE(os_file_exists(path));

  char small[6];
  // The filler proves that the call itself writes the terminator: six bytes take the first five
  // characters and a zero at small[5], and the cut still counts as OS_OK.
  memset(small, 'Z', sizeof small);
  EXPECT_EQ(OS_OK, os_executable_path(small, 6));
  EXPECT_EQ(0, memcmp(small, path, 5));
  EXPECT_EQ('\0', small[5]);
  // A size of 0 leaves no room even for the terminator, so this fails instead of cutting.
  EXPECT_EQ(OS_FAILED, os_executable_path(small, 0));
  EXPECT_EQ(OS_FAILED, os_executable_path(nullptr, 6));
}

TEST(OsPath, FileExistsTakesInternalPaths) {
  std::string file = test_support::ProgramFile("os_path_exists.txt");
  ASSERT_TRUE(test_support::WriteFile(file, "x"));
  EXPECT_TRUE(os_file_exists(file.c_str()));
  std::string directory = test_support::ProgramDirectory();
  // A directory counts as existing too, not just a regular file.
  EXPECT_TRUE(os_file_exists(directory.c_str()));
  test_support::RemoveFile(file);
  EXPECT_FALSE(os_file_exists(file.c_str()));
  EXPECT_FALSE(os_file_exists(nullptr));
}

TEST(OsFile, AppendsAtTheEnd) {
  std::string file = test_support::ProgramFile("os_file_append.txt");
  ASSERT_TRUE(test_support::WriteFile(file, "one\n"));
  intptr_t handle = os_file_open_append(file.c_str());
  ASSERT_NE(OS_NO_FILE, handle);
  // Starts at -1 so that the 0 checked below must come from a successful seek.
  int error = -1;
  int written = 0;
  EXPECT_EQ(OS_OK, os_file_seek_end(handle, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(OS_OK, os_file_write(handle, "two\n", 4, &written));
  EXPECT_EQ(4, written);
  os_file_close(handle);

  // The second open must keep the eight bytes already there, so "three\n" lands after "two\n". The
  // null passed to the seek shows that the error code is optional.
  handle = os_file_open_append(file.c_str());
  ASSERT_NE(OS_NO_FILE, handle);
  EXPECT_EQ(OS_OK, os_file_seek_end(handle, nullptr));
  EXPECT_EQ(OS_OK, os_file_write(handle, "three\n", 6, &written));
  EXPECT_EQ(6, written);
  // An empty write succeeds and still sets the count, taking it from 6 back to 0.
  EXPECT_EQ(OS_OK, os_file_write(handle, "", 0, &written));
  EXPECT_EQ(0, written);
  os_file_close(handle);
  EXPECT_EQ("one\ntwo\nthree\n", test_support::ReadFile(file));
  test_support::RemoveFile(file);
}

TEST(OsFile, OpenFailsInMissingDirectory) {
  std::string file = test_support::ProgramFile("no_such_directory\\log.txt");
  EXPECT_EQ(OS_NO_FILE, os_file_open_append(file.c_str()));
  // Starts at -1 to show that a failed write resets the count to 0.
  int written = -1;
  EXPECT_EQ(OS_FAILED, os_file_write(OS_NO_FILE, "x", 1, &written));
  EXPECT_EQ(0, written);
  // The platform's code is handed out for the log, never 0 on failure.
  int error = 0;
  EXPECT_EQ(OS_FAILED, os_file_seek_end(OS_NO_FILE, &error));
  EXPECT_NE(0, error);
}

}  // namespace
