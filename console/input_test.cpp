/*
 * Drives the input reader from string streams, so each test controls exactly where lines and the
 * input end. Successive reads on one reader show how much text each call consumed, which matters
 * because a read discards whatever remains of its last line. Failures are compared by their full
 * message text, so rewording a message in the reader means changing the tables here too.
 */
#include "console/input.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fatal.h"

#include "console/error.h"

namespace brelvan {
namespace {

using testing::failure;

// A blank is returned both for an empty line and for one that begins with a blank, as " x" does,
// so callers cannot tell the two apart. The rest of "yes" is gone once its y is taken.
TEST(Answer, IsTheFirstCharacterOfTheLineOrABlank) {
  std::istringstream in("c\n\n\r\nyes\n x\nlast");
  Input input(in);
  EXPECT_EQ(input.answer("the answer"), 'c');
  EXPECT_EQ(input.answer("the answer"), ' ');
  EXPECT_EQ(input.answer("the answer"), ' ');  // a line holding only a carriage return
  EXPECT_EQ(input.answer("the answer"), 'y');
  EXPECT_EQ(input.answer("the answer"), ' ');
  EXPECT_EQ(input.answer("the answer"), 'l');  // the last line needs no line end
  EXPECT_EQ(failure([&] { input.answer("the answer"); }),
            "end of input while waiting for the answer");
}

// Blanks around the text are kept, since they may belong to a file name. Just one carriage return
// is removed: "x\r\r" comes back as "x\r".
TEST(Line, DropsTheLineEndAndATrailingCarriageReturnOnly) {
  std::istringstream in("data.txt\r\n my file \n\nx\r\r\n");
  Input input(in);
  EXPECT_EQ(input.line("the file name"), "data.txt");
  EXPECT_EQ(input.line("the file name"), " my file ");
  EXPECT_EQ(input.line("the file name"), "");
  EXPECT_EQ(input.line("the file name"), "x\r");
  EXPECT_EQ(failure([&] { input.line("the file name"); }),
            "end of input while waiting for the file name");
}

TEST(Reals, GatherNumbersAcrossLinesAndIgnoreTheRestOfTheLastLine) {
  struct Case {
    const char* text;
    int count;
    std::vector<float> expected;
    float next;  // the number the following read finds
  };
  const Case cases[] = {
      {"1 2 3 4\n9\n", 4, {1, 2, 3, 4}, 9},
      {"1 2\n3,4\n9\n", 4, {1, 2, 3, 4}, 9},
      {"1\n\n  \r\n2\n9\n", 2, {1, 2}, 9},       // empty and blank lines passed over
      {"1 2 3\n9\n", 2, {1, 2}, 9},              // the 3 is dropped with its line
      {"1 abc 1/2\n9\n", 1, {1}, 9},             // fields after the last needed are not read
      {"0.1,, -2.5e1\t1d-1\r\n9", 3, {0.1f, -25.0f, 0.1f}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Input input(in);
    // -1 is not an expected value in the table, so an element that was never filled shows up.
    std::vector<float> got(c.count, -1.0f);
    input.reals(got.data(), c.count, "the values");
    EXPECT_EQ(got, c.expected);
    // This read proves where the previous one stopped: it must find the 9 on the following line,
    // not a leftover such as the 3 in "1 2 3".
    EXPECT_EQ(input.real("the next value"), c.next);
  }
}

// Numbers already read do not soften a failure. In "1\n\n" with count 2 the 1 is stored, the empty
// line is passed over, and the missing second number ends the read with the end-of-input message.
TEST(Reals, StopWithAMessageAtTheEndOfInputOrAMalformedNumber) {
  struct Case {
    const char* text;
    int count;
    const char* message;
  };
  const Case cases[] = {
      {"", 1, "end of input while waiting for the left boundary"},
      {"1\n\n", 2, "end of input while waiting for the left boundary"},
      {"abc\n", 1, "\"abc\" is not a number (expected the left boundary)"},
      {"1 abc\n", 2, "\"abc\" is not a number (expected the left boundary)"},
      {"1\n3*1.0\n", 2, "\"3*1.0\" is not a number (expected the left boundary)"},
      {"/\n", 1, "\"/\" is not a number (expected the left boundary)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Input input(in);
    std::vector<float> got(c.count);
    EXPECT_EQ(failure([&] { input.reals(got.data(), c.count, "the left boundary"); }),
              c.message);
  }
}

// Only the first field of a line is examined, so the x in "+3,x" does no harm, while a bad first
// field stops the read instead of being skipped like an empty line.
TEST(Whole, ReadsOneIntegerOrStopsWithAMessage) {
  {
    std::istringstream in("12\n\n  -7 8\n+3,x\n");
    Input input(in);
    EXPECT_EQ(input.whole("knn"), 12);
    EXPECT_EQ(input.whole("knn"), -7);  // after the empty line; the 8 is ignored
    EXPECT_EQ(input.whole("knn"), 3);
  }
  struct Case {
    const char* text;
    const char* message;
  };
  // An integer outside the 32-bit range gets its own message with the limits, while "1e3" is
  // refused as not whole although its value is.
  const Case cases[] = {
      {"2.5\n", "\"2.5\" is not a whole number (expected knn)"},
      {"1e3\n", "\"1e3\" is not a whole number (expected knn)"},
      {"2147483648\n",
       "\"2147483648\" is out of range (whole numbers run from -2147483648 to 2147483647; "
       "expected knn)"},
      {"-99999999999999999999\n",
       "\"-99999999999999999999\" is out of range (whole numbers run from -2147483648 to "
       "2147483647; expected knn)"},
      {"\n\n", "end of input while waiting for knn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Input input(in);
    EXPECT_EQ(failure([&] { input.whole("knn"); }), c.message);
  }
}

}  // namespace
}  // namespace brelvan
