// Running the project's tools (qos-sim, linkprobe-host, ...) from a test
// program as the programs they are, and reading their JSON lines. The same
// calls work natively and, in the Windows build, under wine.
#ifndef LINKPROBE_TESTS_SUPPORT_TOOL_RUN_H
#define LINKPROBE_TESTS_SUPPORT_TOOL_RUN_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tool_run {

// The test program's directory in this platform's form, where the tools are.
std::string BinDirectory();
// `name` of a program beside the test program, with ".exe" on Windows.
std::string Program(const std::string& name);
// a/b in this platform's form.
std::string Join(const std::string& a, const std::string& b);
std::string Quote(const std::string& text);
// Runs a command line through the shell; its exit status (0: success).
int Shell(const std::string& command);
// Every line of the file that is a JSON object, in order; others are skipped.
std::vector<nlohmann::json> ReadJsonLines(const std::string& path);

}  // namespace tool_run

#endif
