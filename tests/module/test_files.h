// Files and folders made by the module tests beside the test program, so that
// under wine their paths are absolute Windows paths (Z:\...). Paths are in the
// internal ('\') form.
#ifndef LINKPROBE_TESTS_MODULE_TEST_FILES_H
#define LINKPROBE_TESTS_MODULE_TEST_FILES_H

#include <string>

// The test program's directory, without a trailing '\'.
std::string TestDirectory();
// Creates the folder (and its parents) below the test directory, emptied
// first; answers its internal path without a trailing '\'.
std::string MakeTestFolder(const std::string& relative);
// Writes the text to the file, replacing it; true on success.
bool WriteTestFile(const std::string& path, const std::string& text);
std::string ReadTestFile(const std::string& path);

#endif
