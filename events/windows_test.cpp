/*
 * Exercises the reading of window tables and the helpers that cut a series, build file names and
 * label the two proxies. The table tests write small CSV files by relative path and read them back
 * through read_window_table; the others pass values held in memory and touch no disk. A cell left
 * empty comes back as an unset optional, while bad input, in a table or a cut, must surface as
 * FatalError.
 */
#include "events/windows.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "console/error.h"
#include "tests/support/tempdir.h"

namespace brelvan::events {
namespace {

namespace fs = std::filesystem;

class WindowTable : public testing::InTempDir {
 protected:
  // The stream is a temporary, so the text is flushed and closed before the read begins. Opening
  // it truncates t.csv, which lets one test call this again and again.
  std::vector<WindowChoice> read(const std::string& text, TableKind kind) {
    std::ofstream("t.csv") << text;
    return read_window_table("t.csv", kind);
  }
};

TEST_F(WindowTable, EmptyCellsLeaveTheCommandsChoiceAndPathsFollowTheTablesFolder) {
  fs::create_directory("sub");
  // The header carries a byte order mark, padded names and CRLF ends, none of which may reach the
  // column names.
  std::ofstream("sub/t.csv") << "\xEF\xBB\xBFname, b ,a,from,to,sd,t1_from,t1_to\r\n"
                                "# a comment\r\n"
                                "one,x/b.csv,/abs/a.csv,1,2,auto,,\r\n"
                                "\r\n"
                                "two,b.csv,a.csv,,,0.5,3,4\r\n";
  const std::vector<WindowChoice> w = read_window_table("sub/t.csv", TableKind::pairs);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].name, "one");
  // Comment lines count towards the line number: the header is 1, the comment 2, this row 3.
  EXPECT_EQ(w[0].line, 3);
  EXPECT_EQ(w[0].a, "/abs/a.csv");
  EXPECT_EQ(w[0].b, "sub/x/b.csv");
  // Stops the test here if either optional is unset, since the lines below dereference both.
  ASSERT_TRUE(w[0].range && w[0].noise);
  EXPECT_EQ(w[0].range->lower, 1.0f);
  EXPECT_EQ(w[0].noise->kind, engine::NoiseKind::automatic);
  // t1 is unset because its two cells are empty, t2 because the table has no such columns.
  EXPECT_FALSE(w[0].t1 || w[0].t2);
  EXPECT_FALSE(w[1].range);
  ASSERT_TRUE(w[1].t1 && w[1].noise);
  EXPECT_EQ(w[1].t1->upper, 4.0f);
  EXPECT_EQ(w[1].noise->kind, engine::NoiseKind::constant);
  EXPECT_EQ(w[1].noise->sd, 0.5f);
}

// tables/link points into data/deep; link/../x.txt is data/x.txt to the system, while the same
// text tidied lexically would be the decoy tables/x.txt.
TEST_F(WindowTable, PairPathsThroughASymbolicLinkLeadWhereTheSystemFindsThem) {
  fs::create_directories("tables");
  fs::create_directories("data/deep");
  // A relative link target is resolved from the link's own folder, so this one leads from tables/
  // to data/deep.
  fs::create_symlink("../data/deep", "tables/link");
  std::ofstream("data/x.txt") << "true\n";
  std::ofstream("tables/x.txt") << "decoy\n";
  std::ofstream("tables/p.csv") << "name,a,b\nx,link/../x.txt,./y//z.txt\n";
  const std::vector<WindowChoice> w = read_window_table("tables/p.csv", TableKind::pairs);
  ASSERT_EQ(w.size(), 1u);
  // Opens the path instead of comparing its text, because what matters is the file it reaches,
  // however it is spelled.
  std::ifstream in(w[0].a);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "true") << w[0].a;
  EXPECT_EQ(w[0].b, "tables/y/z.txt");  // "." steps and doubled separators go
}

TEST_F(WindowTable, EachFaultIsRefusedNamingTheLineAndTheCell) {
  struct Case {
    const char* text;
    TableKind kind;
    // A fragment the message must contain, not the whole message.
    const char* said;
  };
  const Case cases[] = {
      {"", TableKind::windows, "is empty"},
      {"name,from,to\n", TableKind::windows, "no rows"},
      {"name,from\na,1\n", TableKind::windows, "lacks the column 'to'"},
      {"name,from,to,depth\na,1,2,3\n", TableKind::windows, "'depth' is not one of"},
      {"name,from,to,from\na,1,2,3\n", TableKind::windows, "'from' appears twice"},
      {"name,from,to\na,1\n", TableKind::windows, "line 2: 2 cells where the header has 3"},
      {"name,from,to\na,,\n", TableKind::windows, "line 2, from: from and to must be given"},
      {"name,from,to\na,1,x\n", TableKind::windows, "line 2, to: 'x' is not a number"},
      {"name,from,to\na,5,2\n", TableKind::windows, "line 2, from: the lower bound 5 exceeds"},
      {"name,from,to,t1_from,t1_to\na,1,2,1,\n", TableKind::windows, "t1_to: is empty while"},
      {"name,from,to,sd\na,1,2,-1\n", TableKind::windows, "line 2, sd: '-1' is not a usable"},
      {"name,from,to\na,1,2\na,3,4\n", TableKind::windows, "line 3, name: 'a' is used twice"},
      {"name,from,to\n,1,2\n", TableKind::windows, "line 2, name: is empty"},
      {"name,from,to\n\"a,b\",1,2\n", TableKind::windows, "line 2: quotes are not read"},
      {"name,a,b\nx,,b.csv\n", TableKind::pairs, "line 2, a: is empty"},
  };
  for (const Case& c : cases) {
    try {
      read(c.text, c.kind);
      // Reached only when the faulty table was accepted; it records a failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos)
          << c.text << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("t.csv"), std::string::npos) << e.what();
    }
  }
}

TEST(Cut, KeepsThePointsInsideBothBoundsAndRefusesFewerThanFour) {
  engine::Series s;
  s.path = "s";
  s.t = {1, 2, 3, 4, 5, 6};
  s.x = {10, 20, 30, 40, 50, 60};
  const engine::Series c = cut(s, {2, 5});
  EXPECT_EQ(c.t, (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(c.x, (std::vector<float>{20, 30, 40, 50}));
  // Only 2, 3 and 4 lie within 2 to 4.5, one point short of the minimum that the cut above just
  // meets.
  EXPECT_THROW(cut(s, {2, 4.5f}), FatalError);
}

TEST(FileStem, KeepsPlainCharactersAndReplacesTheRest) {
  EXPECT_EQ(file_stem("GI-15.1"), "GI-15.1");
  EXPECT_EQ(file_stem("YD end/2"), "YD_end_2");
  // The dots are plain characters, as in GI-15.1, yet a bare ".." would name the parent folder,
  // hence the prefix.
  EXPECT_EQ(file_stem(".."), "_..");
}

TEST(ProxyNames, WhatTellsTheFileNamesApartWhenEveryEventAgreesElseAAndB) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Files files;
    std::string a, b;
  };
  // Folders and extensions play no part, and shared text is dropped only up to a separator:
  // NEEM_GI-3_Na and NEEM_GI-3_Ca lose "NEEM_GI-3_" but keep their common final "a". One file name
  // given twice leaves nothing to tell apart, so the fallback is A and B.
  const Case cases[] = {
      {"the NEEM pairs",
       {{"neem/NEEM_GI-3_Na.csv", "neem/NEEM_GI-3_Ca.csv"},
        {"neem/NEEM_Holocene_Na.csv", "neem/NEEM_Holocene_Ca.csv"}},
       "Na", "Ca"},
      {"a shared end", {{"/data/gisp2-d18o.txt", "/data/ngrip-d18o.txt"}}, "gisp2", "ngrip"},
      {"nothing shared", {{"a.txt", "record.csv"}}, "a", "record"},
      {"cut inside a word only at a separator", {{"NaCl.txt", "NaBr.txt"}}, "NaCl", "NaBr"},
      {"the events disagree",
       {{"x_Na.csv", "x_Ca.csv"}, {"y_d18O.csv", "y_dD.csv"}}, "A", "B"},
      {"the same file twice", {{"one.txt", "dir/one.txt"}}, "A", "B"},
      {"no events", {}, "A", "B"},
  };
  for (const Case& c : cases) {
    const auto [a, b] = events::proxy_names(c.files);
    EXPECT_EQ(a, c.a) << c.what;
    EXPECT_EQ(b, c.b) << c.what;
  }
}

}  // namespace
}  // namespace brelvan::events
