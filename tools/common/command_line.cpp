#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

// The project's one version, as the build generates it from project().
#include "linkprobe/version.h"

namespace lptool {

namespace {

// Plain range checks also work for negative char values, for which std::isdigit is undefined.
bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

}  // namespace

// Accepts an optional sign, then decimal digits or 0x and hex digits: "-0x10" gives -16, and "010"
// gives 10 because octal is not used. Blanks are refused, though strtoll would skip leading ones.
// On failure *out is left unchanged.
bool ParseWholeNumber(const std::string& text, long long low, long long high, long long* out) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  const bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
  if (hex) at += 2;
  // Catches text without digits: "", "+" and "0x".
  if (at == text.size()) return false;
  for (size_t i = at; i < text.size(); ++i) {
    if (!IsDigit(text[i], hex)) return false;
  }
  // strtoll reports overflow only through errno and never resets it, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

const char* ToolVersion() { return LINKPROBE_VERSION_STRING; }

CommandLine::CommandLine(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

CommandLine& CommandLine::Flag(const std::string& name, bool* out) {
  // The empty value name is what marks a flag for Parse. Names are compared with their dashes, so
  // they must be registered with them.
  options_.push_back({name, "", false, [out](const std::string&) {
                        *out = true;
                        return Verdict();
                      }});
  return *this;
}

// The handler runs for each occurrence, so a repeated option reaches it again; with Text the last
// value wins.
CommandLine& CommandLine::Option(const std::string& name, const std::string& value_name,
                                 ValueHandler handler) {
  options_.push_back({name, value_name, false, std::move(handler)});
  return *this;
}

CommandLine& CommandLine::Text(const std::string& name, const std::string& value_name,
                               std::string* out) {
  return Option(name, value_name, [out](const std::string& value) {
    *out = value;
    return Verdict();
  });
}

CommandLine& CommandLine::Seconds(const std::string& name, const std::string& value_name,
                                  double most, double* out) {
  // The stated return type lets both the message string and the empty braces become a Verdict.
  return Option(name, value_name, [most, out](const std::string& value) -> Verdict {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // Written as a plain number: no blanks, no "inf" or "nan".
    const bool plain = !value.empty() && (IsDigit(value[0], false) || value[0] == '.');
    // The negated comparisons also refuse a NaN. A lone "." passes the first-character test but is
    // caught here, because strtod consumes nothing and end stays on the dot.
    if (!plain || *end != '\0' || !(seconds > 0) || !(seconds <= most)) {
      char limit[32];
      std::snprintf(limit, sizeof(limit), "%g", most);
      return Quoted(value) + " is not a number of seconds above 0 and at most " + limit;
    }
    *out = seconds;
    return {};
  });
}

// Arguments are filled in the order they were registered, so required ones belong before optional
// ones.
CommandLine& CommandLine::Argument(const std::string& value_name, bool required,
                                   ValueHandler handler) {
  arguments_.push_back({value_name, value_name, required, std::move(handler)});
  return *this;
}

const CommandLine::Entry* CommandLine::FindOption(const std::string& name) const {
  for (const Entry& entry : options_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

int Complain(const std::string& program, const std::string& message) {
  // Keeps the part before the first space, so "tool sub" complains as "tool"; without a space the
  // whole name stays.
  const std::string tool = program.substr(0, program.find(' '));
  std::fprintf(stderr, "%s: %s\n", tool.c_str(), message.c_str());
  std::fflush(stderr);
  return kExitUsage;
}

int CommandLine::Fail(const std::string& message) const {
  Complain(program_, message);
  // Uses the full program name, subcommand included, so the hint leads to the right usage text.
  std::fprintf(stderr, "\"%s --help\" shows the usage\n", program_.c_str());
  std::fflush(stderr);
  return kExitUsage;
}

// Reports what a handler refused; `name` goes before a usage problem.
void CommandLine::Refuse(const std::string& name, const Verdict& verdict) const {
  const std::string message = name.empty() ? verdict.problem : name + ": " + verdict.problem;
  if (verdict.usage) {
    Fail(message);
  } else {
    Complain(program_, message);
  }
}

bool CommandLine::TakeArgument(const std::string& arg, size_t* next_argument) const {
  if (*next_argument >= arguments_.size()) {
    Fail("unexpected argument " + Quoted(arg));
    return false;
  }
  const Verdict verdict = arguments_[(*next_argument)++].handler(arg);
  if (!verdict.ok()) {
    Refuse("", verdict);
    return false;
  }
  return true;
}

bool CommandLine::AnswerAtOnce(const std::string& arg) const {
  if (arg == "-h" || arg == "--help") {
    std::fputs(usage_.c_str(), stdout);
    std::fflush(stdout);
    return true;
  }
  if (arg == "--version") {
    std::printf("%s %s\n", program_.substr(0, program_.find(' ')).c_str(), ToolVersion());
    std::fflush(stdout);
    return true;
  }
  return false;
}

bool CommandLine::TakeOption(int argc, char** argv, int* i) const {
  const std::string arg = argv[*i];
  const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
  const std::string name = arg.substr(0, equals);
  const Entry* entry = FindOption(name);
  if (entry == nullptr) {
    Fail("unknown option " + name);
    return false;
  }
  std::string value;
  if (entry->value_name.empty()) {
    if (equals != std::string::npos) {
      Fail(name + " takes no value");
      return false;
    }
  } else if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
  } else if (*i + 1 < argc) {
    value = argv[++*i];
  } else {
    Fail(name + " needs a value (" + entry->value_name + ")");
    return false;
  }
  const Verdict verdict = entry->handler(value);
  if (!verdict.ok()) {
    Refuse(name, verdict);
    return false;
  }
  return true;
}

bool CommandLine::RequiredArgumentsGiven(size_t next_argument) const {
  for (size_t k = next_argument; k < arguments_.size(); ++k) {
    if (arguments_[k].required) {
      Fail(arguments_[k].value_name + " is missing");
      return false;
    }
  }
  return true;
}

bool CommandLine::Parse(int argc, char** argv, int* exit_code) const {
  *exit_code = kExitUsage;
  bool only_arguments = false;
  size_t next_argument = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!only_arguments && arg == "--") {
      only_arguments = true;
    } else if (only_arguments || arg.size() < 2 || arg[0] != '-') {
      if (!TakeArgument(arg, &next_argument)) return false;
    } else if (AnswerAtOnce(arg)) {
      *exit_code = kExitDone;
      return false;
    } else if (!TakeOption(argc, argv, &i)) {
      return false;
    }
  }
  if (!RequiredArgumentsGiven(next_argument)) return false;
  *exit_code = kExitDone;
  return true;
}

}  // namespace lptool
