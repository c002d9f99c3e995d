// The watch's drawing on a terminal: the rows it takes as its lines wrap, and
// how it is cut to the terminal's height so that redrawing over it always
// reaches its first line.
#include "watch_view.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using xqos_probe::FitToTerminal;
using xqos_probe::TerminalFrame;

// Each line repeats its own letter, starting over after 26 lines, so a drawing that keeps the
// wrong lines differs from the expected one. A count of 0 gives an empty text.
std::string Lines(int count, size_t width) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::string(width, static_cast<char>('a' + i % 26)) + "\n";
  return text;
}

// A line takes its width divided by the columns, rounded up, and at least one row. On 80 columns
// 81 characters take 2 rows, so two such lines take 4, while 240 characters take exactly 3.
TEST(TerminalFrame, RowsCountTheLinesAsTheyWrap) {
  const struct {
    const char* what;
    std::string text;
    int columns;
    int expected_rows;
  } cases[] = {
      {"size unknown: one row a line", Lines(3, 200), 0, 3},
      {"short lines", Lines(3, 10), 80, 3},
      {"as wide as the terminal", Lines(2, 80), 80, 2},
      {"one past the edge", Lines(2, 81), 80, 4},
      {"a table row on 80 columns", Lines(1, 111), 80, 2},
      {"three times the width", Lines(1, 240), 80, 3},
      {"an empty line", "\n\n", 80, 2},
      {"no line feed at the end", "abc", 80, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TerminalFrame frame = FitToTerminal(c.text, c.columns, 50);
    EXPECT_EQ(frame.rows, c.expected_rows);
    // A frame ends in a line feed even where the text did not: "abc" comes back as "abc\n".
    const std::string whole = c.text.empty() || c.text.back() == '\n' ? c.text : c.text + "\n";
    EXPECT_EQ(frame.text, whole);  // it fits: nothing is cut
  }
}

TEST(TerminalFrame, ATallDrawingIsCutAboveTheCursorLine) {
  const struct {
    const char* what;
    int lines;
    size_t width;
    int columns;
    int rows;
    int shown;  // lines kept before the note
    int expected_rows;
  } cases[] = {
      {"fits exactly above the cursor", 9, 10, 80, 10, 9, 9},
      {"one line too many", 10, 10, 80, 10, 8, 9},
      {"wrapped lines", 10, 100, 80, 10, 4, 9},
      {"a one-row terminal", 3, 10, 80, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = Lines(c.lines, c.width);
    const TerminalFrame frame = FitToTerminal(text, c.columns, c.rows);
    EXPECT_EQ(frame.rows, c.expected_rows);
    // A one-row terminal has no row to spare for the cursor, yet the note is still drawn.
    EXPECT_LE(frame.rows, c.rows > 1 ? c.rows - 1 : 1);
    std::string expected = Lines(c.shown, c.width);
    if (c.shown < c.lines) {
      const int left = c.lines - c.shown;
      expected += "(" + std::to_string(left) + (left == 1 ? " more line" : " more lines") +
                  " not shown: a taller terminal shows them)\n";
    }
    EXPECT_EQ(frame.text, expected);
  }
}

}  // namespace
