// The shared command line: values reach their handlers in order, every
// kind of bad command line is one line and a hint with exit code 2, and
// --help / --version print to standard output and stop with 0.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The starting values matter: exit_code is -1, so a Parse that leaves it untouched cannot pass for
// the 0 or 2 that the tests expect.
struct Outcome {
  bool run = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// What a small tool sees of its command line.
struct Seen {
  std::string name;
  bool verbose = false;
  // -1 lies outside the accepted range 0 to 65535, so a port that was never set differs from any
  // parsed one.
  int port = -1;
  unsigned creator = 0;
  double seconds = 0;
  std::vector<std::string> items;  // --item and arguments, in order met
};

// The line keeps the addresses of the fields and of seen itself, so *seen must outlive the
// returned object. Returning it by value is fine, because the handlers capture that pointer and
// nothing local to this function.
lptool::CommandLine MakeLine(Seen* seen) {
  lptool::CommandLine line("demo-tool", "usage: demo-tool [options] FIRST [SECOND]\n");
  line.Text("--name", "TEXT", &seen->name)
      .Flag("--verbose", &seen->verbose)
      .Number("--port", "N", 0, 65535, &seen->port, "a port number")
      .Number("--creator", "ID", 0, 0xFFFFFFFFll, &seen->creator)
      .Seconds("--wait", "SECONDS", 60, &seen->seconds)
      .Option("--item", "X",
              [seen](const std::string& value) -> lptool::Verdict {
                // A verdict made from text is a usage error: the line is printed with the option's
                // name before it, and the hint follows.
                if (value == "bad") return lptool::Quoted(value) + " is not an item";
                // A FileProblem verdict ends the parse with the same exit code 2 but without the
                // hint, as the usage text would not help there.
                if (value == "gone") return lptool::Verdict::FileProblem("cannot read \"gone\"");
                seen->items.push_back("item:" + value);
                // The empty verdict accepts the value and lets the parse go on.
                return {};
              })
      .Argument("FIRST", true,
                [seen](const std::string& value) -> lptool::Verdict {
                  // The prefix records which handler got the value, so the tests can check how
                  // options and arguments were interleaved.
                  seen->items.push_back("first:" + value);
                  return {};
                })
      .Argument("SECOND", false, [seen](const std::string& value) -> lptool::Verdict {
        if (value == "bad") return "SECOND must not be \"bad\"";
        seen->items.push_back("second:" + value);
        return {};
      });
  return line;
}

// args is taken by value because the program name is inserted at its front and the parser gets
// pointers into its strings.
Outcome ParseLine(std::vector<std::string> args, Seen* seen) {
  args.insert(args.begin(), "demo-tool");
  std::vector<char*> argv;
  // These pointers refer to the characters inside args, so args must not change between here and
  // the end of Parse. The list has no null at its end; the count passed to Parse bounds it.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  lptool::CommandLine line = MakeLine(seen);
  Outcome outcome;
  // Capture has to start before Parse and end after it, whatever the result. Otherwise the text
  // would reach the test's own output and the next capture would find one still active.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.run = line.Parse(static_cast<int>(argv.size()), argv.data(), &outcome.exit_code);
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = testing::internal::GetCapturedStdout();
  return outcome;
}

TEST(CommandLine, ValuesReachTheirHandlersInOrder) {
  Seen seen;
  // The mix covers both ways to give a value, \"--item a\" and \"--item=b\". In --name=x=y the
  // first '=' splits, leaving \"x=y\". After the lone \"--\", \"--two\" is an argument and no
  // longer an option.
  Outcome o = ParseLine({"--item", "a", "one", "--name=x=y", "--port", "0x1F90", "--verbose",
                         "--item=b", "--creator", "4294967295", "--wait", "0.25", "--", "--two"},
                        &seen);
  ASSERT_TRUE(o.run) << o.err;
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(seen.name, "x=y");
  EXPECT_TRUE(seen.verbose);
  // Hexadecimal is accepted: 0x1F90 is 4096 + 3840 + 144 = 8080.
  EXPECT_EQ(seen.port, 8080);
  // This is the upper limit of --creator itself, which must fit the unsigned field without being
  // cut.
  EXPECT_EQ(seen.creator, 4294967295u);
  EXPECT_DOUBLE_EQ(seen.seconds, 0.25);
  EXPECT_EQ(seen.items,
            (std::vector<std::string>{"item:a", "first:one", "item:b", "second:--two"}));
}

TEST(CommandLine, AValueMayLookLikeAnOptionOrANegativeNumber) {
  Seen seen;
  // An option that needs a value takes the next word whatever it looks like, so --verbose becomes
  // the name and the flag stays off. A single \"-\" counts as an argument.
  Outcome o = ParseLine({"--name", "--verbose", "-", "--item", "-5"}, &seen);
  ASSERT_TRUE(o.run) << o.err;
  EXPECT_EQ(seen.name, "--verbose");
  EXPECT_FALSE(seen.verbose);
  EXPECT_EQ(seen.items, (std::vector<std::string>{"first:-", "item:-5"}));
}

TEST(CommandLine, HelpAndVersionPrintToStandardOutputAndStop) {
  for (const char* ask : {"--help", "-h"}) {
    Seen seen;
    // The unknown --bogus comes after the request for help and FIRST is absent, yet neither is
    // reported: the parse stops at the help option.
    Outcome o = ParseLine({"--item", "a", ask, "--bogus"}, &seen);
    EXPECT_FALSE(o.run);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "usage: demo-tool [options] FIRST [SECOND]\n");
    EXPECT_EQ(o.err, "");
  }
  Seen seen;
  Outcome o = ParseLine({"--version"}, &seen);
  EXPECT_FALSE(o.run);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, std::string("demo-tool ") + lptool::ToolVersion() + "\n");
  // Without this check an empty version would pass the comparison above, since both sides come
  // from ToolVersion.
  EXPECT_NE(std::string(lptool::ToolVersion()), "");
}

TEST(CommandLine, ABadCommandLineIsOneLineAndAHint) {
  const std::string hint = "\"demo-tool --help\" shows the usage\n";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Nearly all cases hold a valid FIRST, so that the fault under test is the one reported. The
  // numbers sit at the edges: 65536 and 61 are one above their limits, 0 seconds is excluded, and
  // the twenty nines do not fit in 64 bits. A verdict on an option is prefixed with its name,
  // while one on SECOND stands as the handler wrote it.
  const Case cases[] = {
      {{"--bogus", "one"}, "unknown option --bogus"},
      {{"--bogus=1", "one"}, "unknown option --bogus"},
      {{"-x", "one"}, "unknown option -x"},
      {{"one", "--name"}, "--name needs a value (TEXT)"},
      {{"--verbose=yes", "one"}, "--verbose takes no value"},
      {{"--port", "abc", "one"}, "--port: \"abc\" is not a port number"},
      {{"--port", "65536", "one"}, "--port: \"65536\" is not a port number"},
      {{"--port", "", "one"}, "--port: \"\" is not a port number"},
      {{"--port", " 80", "one"}, "--port: \" 80\" is not a port number"},
      {{"--port", "80x", "one"}, "--port: \"80x\" is not a port number"},
      {{"--port", "0x", "one"}, "--port: \"0x\" is not a port number"},
      {{"--creator", "-1", "one"}, "--creator: \"-1\" is not a number from 0 to 4294967295"},
      {{"--creator", "99999999999999999999", "one"},
       "--creator: \"99999999999999999999\" is not a number from 0 to 4294967295"},
      {{"--wait", "0", "one"}, "--wait: \"0\" is not a number of seconds above 0 and at most 60"},
      {{"--wait", "61", "one"}, "--wait: \"61\" is not a number of seconds above 0 and at most 60"},
      {{"--wait", "nan", "one"},
       "--wait: \"nan\" is not a number of seconds above 0 and at most 60"},
      {{"--wait", "-1", "one"}, "--wait: \"-1\" is not a number of seconds above 0 and at most 60"},
      {{"--item", "bad", "one"}, "--item: \"bad\" is not an item"},
      {{"one", "bad"}, "SECOND must not be \"bad\""},
      {{"one", "two", "three"}, "unexpected argument \"three\""},
      {{"--verbose"}, "FIRST is missing"},
  };
  for (const Case& c : cases) {
    Seen seen;
    Outcome o = ParseLine(c.args, &seen);
    EXPECT_FALSE(o.run) << c.line;
    EXPECT_EQ(o.exit_code, 2) << c.line;
    EXPECT_EQ(o.err, "demo-tool: " + c.line + "\n" + hint);
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLine, AFileProblemIsTheLineAloneAndStopsTheParse) {
  Seen seen;
  // Had the parse gone on, \"later\" and \"one\" would both have been recorded, so an empty list
  // proves that it stopped at the first --item.
  Outcome o = ParseLine({"--item", "gone", "--item", "later", "one"}, &seen);
  EXPECT_FALSE(o.run);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "demo-tool: --item: cannot read \"gone\"\n");
  EXPECT_TRUE(seen.items.empty());
}

TEST(CommandLine, FailAfterParsingNamesTheToolOfASubcommand) {
  lptool::CommandLine line("demo-tool list", "usage: demo-tool list\n");
  testing::internal::CaptureStderr();
  // Fail returns the exit code, for the caller to pass on. The message starts with the first word
  // of the name, \"demo-tool\", while the hint keeps the whole \"demo-tool list\".
  EXPECT_EQ(line.Fail("--all and --none do not go together"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "demo-tool: --all and --none do not go together\n"
            "\"demo-tool list --help\" shows the usage\n");
}

}  // namespace
