/*
 * Turns tool names into quoted command lines, runs them through the shell and reads back what they
 * redirected into a file. No state is kept between calls. A caller builds the path with Program
 * and Join, quotes it, passes the line to Shell, which blocks until the command ends, and then
 * parses the file.
 */
#include "tool_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace tool_run {

std::string BinDirectory() { return test_support::NativePath(test_support::ProgramDirectory()); }

std::string Program(const std::string& name) {
#if defined(_WIN32)
  return Join(BinDirectory(), name + ".exe");
#else
  return Join(BinDirectory(), name);
#endif
}

std::string Join(const std::string& a, const std::string& b) {
  return (std::filesystem::path(a) / b).string();
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

int Shell(const std::string& command) {
#if defined(_WIN32)
  // cmd /c drops the first and the last quote of a line that starts with one.
  return std::system(("\"" + command + "\"").c_str());
#else
  return std::system(command.c_str());
#endif
}

std::vector<nlohmann::json> ReadJsonLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != '{') continue;
    // The false turns exceptions off: a line cut short, such as one still being written, comes
    // back discarded and is skipped.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(parsed);
  }
  return lines;
}

}  // namespace tool_run
