// The tools' command lines: options by name, with a value or without,
// arguments by position, and the --help / -h and --version every tool has.
//
// Each option's handler runs when the option is met, in the order given, so
// a later option overrides an earlier one and repeated options keep their
// order. A bad command line gives one line saying what is wrong and a hint
// on standard error, and exit code 2.
#ifndef LINKPROBE_TOOLS_COMMAND_LINE_H
#define LINKPROBE_TOOLS_COMMAND_LINE_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lptool {

enum ToolExit : int {
  kExitDone = 0,
  kExitUsage = 2,
};

// What a handler answers for a value: nothing when it is taken, else the
// problem, said after the option's name: "--port: \"abc\" is not a port
// number". A problem of usage (the default) is followed by the hint; a
// problem with the file the value names ("--config: cannot read \"x\": it
// is a directory") is the line alone.
struct Verdict {
  Verdict() = default;
  // A usage problem.
  Verdict(std::string text) : problem(std::move(text)) {}  // NOLINT(runtime/explicit)
  Verdict(const char* text) : problem(text) {}             // NOLINT(runtime/explicit)
  static Verdict FileProblem(std::string text) {
    Verdict verdict(std::move(text));
    verdict.usage = false;
    return verdict;
  }
  bool ok() const { return problem.empty(); }

  std::string problem;
  bool usage = true;
};

// Takes one value. For an argument (by position) a usage problem is the
// whole message, without a name before it.
using ValueHandler = std::function<Verdict(const std::string& value)>;

class CommandLine {
 public:
  // `program` names the tool in messages ("qos-sim", "qos-codec decode");
  // `usage` is what --help prints.
  CommandLine(std::string program, std::string usage);

  // An option without a value: sets *out.
  CommandLine& Flag(const std::string& name, bool* out);
  // An option with a value (`--name VALUE` or `--name=VALUE`).
  CommandLine& Option(const std::string& name, const std::string& value_name, ValueHandler handler);
  CommandLine& Text(const std::string& name, const std::string& value_name, std::string* out);
  // A whole number in [low, high], decimal or 0x hexadecimal; `what` names
  // it in the message ("a port number"), by default "a number from LOW to HIGH".
  template <typename T>
  CommandLine& Number(const std::string& name, const std::string& value_name, long long low,
                      long long high, T* out, const std::string& what = "");
  // Seconds above 0 and at most `most`, with a fraction if wanted.
  CommandLine& Seconds(const std::string& name, const std::string& value_name, double most,
                       double* out);
  // The next argument that is not an option (a word not starting with '-',
  // "-" itself, or anything after "--").
  CommandLine& Argument(const std::string& value_name, bool required, ValueHandler handler);

  // Parses argv[1..]. True when the tool is to run; false when it is not,
  // with *exit_code: 0 once --help or --version has printed, 2 once a bad
  // command line has been reported.
  bool Parse(int argc, char** argv, int* exit_code) const;

  // Reports a problem of usage found after parsing (a missing option,
  // values that do not go together): "program: message" and the hint.
  // Answers 2.
  int Fail(const std::string& message) const;

  const std::string& program() const { return program_; }

 private:
  struct Entry {
    std::string name;        // "--port"; for an argument, its value name
    std::string value_name;  // empty for a flag
    bool required = false;
    ValueHandler handler;
  };

  const Entry* FindOption(const std::string& name) const;
  void Refuse(const std::string& name, const Verdict& verdict) const;
  // The steps of Parse, each false once it has reported a bad command line.
  bool TakeArgument(const std::string& arg, size_t* next_argument) const;
  // --help or --version: printed, and true.
  bool AnswerAtOnce(const std::string& arg) const;
  // The option in argv[*i], with its value there or in the next argument.
  bool TakeOption(int argc, char** argv, int* i) const;
  bool RequiredArgumentsGiven(size_t next_argument) const;

  std::string program_;
  std::string usage_;
  std::vector<Entry> options_;
  std::vector<Entry> arguments_;
};

// Reads a whole number as Number does; false when the text is not one or is
// out of range.
bool ParseWholeNumber(const std::string& text, long long low, long long high, long long* out);

// The text in double quotes, as messages show values.
std::string Quoted(const std::string& text);

// "program: message" on standard error, alone (no hint): for what is wrong
// with a file or the system rather than with the command line. Answers 2.
int Complain(const std::string& program, const std::string& message);

// The tools' version: the project's, as the build gives it.
const char* ToolVersion();

template <typename T>
CommandLine& CommandLine::Number(const std::string& name, const std::string& value_name,
                                 long long low, long long high, T* out, const std::string& what) {
  const std::string kind =
      what.empty() ? "a number from " + std::to_string(low) + " to " + std::to_string(high) : what;
  return Option(name, value_name, [low, high, out, kind](const std::string& value) -> Verdict {
    long long number = 0;
    if (!ParseWholeNumber(value, low, high, &number)) return Quoted(value) + " is not " + kind;
    *out = static_cast<T>(number);
    return {};
  });
}

}  // namespace lptool

#endif
