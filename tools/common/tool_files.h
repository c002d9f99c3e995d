// Files the tools are told to read or write, with the reason when they
// cannot: "cannot read \"PATH\": REASON".
#ifndef LINKPROBE_TOOLS_TOOL_FILES_H
#define LINKPROBE_TOOLS_TOOL_FILES_H

#include <stddef.h>

#include <string>

namespace lptool {

// Empty when `path` is a regular file this process can open for reading;
// else "cannot read \"PATH\": REASON".
std::string ReadProblem(const std::string& path);

// Reads the whole regular file at `path`, at most `most` bytes; false with
// the problem as ReadProblem says it.
bool ReadWholeFile(const std::string& path, size_t most, std::string* text, std::string* problem);

// "cannot VERB \"PATH\": REASON" after opening `path` failed with
// `error_number` (errno; 0 when the open did not say).
std::string OpenProblem(const char* verb, const std::string& path, int error_number);

}  // namespace lptool

#endif
