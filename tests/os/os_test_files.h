// Files for the OS layer tests, kept beside the test program so that under
// wine they have absolute Windows paths (Z:\...).
#ifndef LINKPROBE_TESTS_OS_TEST_FILES_H
#define LINKPROBE_TESTS_OS_TEST_FILES_H

#include <string>

// The directory of the test program in the internal form, ending in '\'.
std::string test_directory();
// The internal path of a file named `name` in that directory.
std::string test_file(const std::string& name);
// Writes the bytes to the file at an internal path, replacing it; true on success.
bool write_test_file(const std::string& path, const std::string& bytes);
// Reads the whole file at an internal path ("" when it cannot).
std::string read_test_file(const std::string& path);
void remove_test_file(const std::string& path);

#endif
