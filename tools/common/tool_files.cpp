/*
 * Opens and reads files for the tools and words the failures alike. ReadProblem and ReadWholeFile
 * both go through OpenForReading, which looks at the path's kind before it calls fopen.
 * OpenProblem looks at the kind again after a failed open, because "it is a directory" tells a
 * user more than the errno text would.
 */
#include "tool_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "command_line.h"

namespace lptool {

namespace {

// Why `path` is not a regular file, or empty when it is one (or when its
// kind cannot be told, so that opening it names the reason).
std::string KindProblem(const std::string& path) {
  std::error_code error;
  // The error_code overload does not throw on a failed lookup; the type it then gives falls
  // through to the empty answer.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::directory) return "it is a directory";
  if (status.type() != std::filesystem::file_type::regular &&
      status.type() != std::filesystem::file_type::not_found &&
      status.type() != std::filesystem::file_type::none) {
    return "it is not a regular file";
  }
  return "";
}

// `path` opened for reading, or null with *problem as ReadProblem says it.
std::FILE* OpenForReading(const std::string& path, std::string* problem) {
  const std::string kind = KindProblem(path);
  if (!kind.empty()) {
    *problem = "cannot read " + Quoted(path) + ": " + kind;
    return nullptr;
  }
  // Cleared so that a 0 after a failed fopen means no reason was given, which OpenProblem words
  // itself.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  *problem = file == nullptr ? OpenProblem("read", path, errno) : "";
  return file;
}

}  // namespace

std::string OpenProblem(const char* verb, const std::string& path, int error_number) {
  std::string reason = KindProblem(path);
  if (reason.empty())
    reason = error_number != 0 ? std::strerror(error_number) : "it cannot be opened";
  return std::string("cannot ") + verb + " " + Quoted(path) + ": " + reason;
}

std::string ReadProblem(const std::string& path) {
  std::string problem;
  std::FILE* file = OpenForReading(path, &problem);
  if (file != nullptr) std::fclose(file);
  return problem;
}

bool ReadWholeFile(const std::string& path, size_t most, std::string* text, std::string* problem) {
  std::FILE* file = OpenForReading(path, problem);
  if (file == nullptr) return false;
  text->clear();
  char buffer[4096];
  size_t got = 0;
  // Stops once the text has passed the limit, so a huge file is not read whole: with most at 5000,
  // it ends at 8192 bytes and is refused below. A file of exactly 5000 bytes is taken.
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text->size() <= most) {
    text->append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error_number = errno;
  std::fclose(file);
  if (failed) {
    *problem = "cannot read " + Quoted(path) + ": " +
               (error_number != 0 ? std::strerror(error_number) : "a read failed");
    return false;
  }
  if (text->size() > most) {
    *problem =
        "cannot read " + Quoted(path) + ": it is larger than " + std::to_string(most) + " bytes";
    return false;
  }
  return true;
}

}  // namespace lptool
