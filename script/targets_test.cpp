/*
 * Runs the target checks on real files, hard links and symbolic links and compares the messages
 * they throw. Each test is a table of cases; refusal turns a thrown OptionError into its text, and
 * an empty text stands for a case that passes. The relative paths in the tables name what the
 * fixture's SetUp makes.
 */
#include "script/targets.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/options.h"
#include "tests/support/tempdir.h"

namespace brelvan::script {
namespace {

namespace fs = std::filesystem;

// The message of the OptionError f throws, "" when it throws none.
std::string refusal(const std::function<void()>& f) {
  // Only OptionError is caught: another exception leaves refusal and fails the test rather than
  // passing for a refusal.
  try {
    f();
  } catch (const OptionError& e) {
    return e.message;
  }
  return "";
}

// Gives a.txt two more names, hard.txt and soft.txt, and the directory real a second one, link.
// other.txt holds the same bytes as a.txt, so a comparison by content instead of by identity would
// fail the case of different files.
class Targets : public testing::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    std::ofstream("a.txt") << "1 2\n";
    std::ofstream("other.txt") << "1 2\n";
    fs::create_directories("real/sub");
    fs::create_hard_link("a.txt", "hard.txt");
    fs::create_symlink("a.txt", "soft.txt");
    fs::create_symlink("real", "link");
  }
};

TEST_F(Targets, AnOutputThatIsAnInputOrAnotherOutputIsRefusedNamingBoth) {
  struct Case {
    const char* what;
    std::vector<FileUse> inputs, outputs;
    const char* said;  // "" where nothing is shared
  };
  const std::vector<Case> cases = {
      {"the input itself", {{"the series a.txt", "a.txt"}}, {{"--json a.txt", "a.txt"}},
       "--json a.txt would replace the series a.txt: they are the same file"},
      {"a hard link", {{"the series a.txt", "a.txt"}}, {{"--json hard.txt", "hard.txt"}},
       "--json hard.txt would replace the series a.txt"},
      {"a symbolic link", {{"the series a.txt", "a.txt"}}, {{"--table soft.txt", "soft.txt"}},
       "--table soft.txt would replace the series a.txt"},
      {"one new file spelled twice", {},
       {{"--json new.json", "new.json"}, {"--estimates real/../new.json", "real/../new.json"}},
       "--json new.json and --estimates real/../new.json are the same file: one would replace "
       "the other"},
      {"one new file through a link", {},
       {{"--json link/x", "link/x"}, {"--plot real/x", "real/x"}},
       "--json link/x and --plot real/x are the same file"},
      {"an existing output twice", {},
       {{"--json other.txt", "other.txt"}, {"--table ./other.txt", "./other.txt"}},
       "--json other.txt and --table ./other.txt are the same file"},
      {"inputs may share", {{"A", "a.txt"}, {"B", "./hard.txt"}}, {{"--json o", "o"}}, ""},
      {"standard output and devices", {{"the series /dev/null", "/dev/null"}},
       {{"--json -", "-"}, {"--estimates -", "-"}, {"--plot /dev/null", "/dev/null"},
        {"--table /dev/null", "/dev/null"}},
       ""},
      {"different files", {{"the series a.txt", "a.txt"}},
       {{"--json other.txt", "other.txt"}, {"--table real/other.txt", "real/other.txt"}}, ""},
  };
  for (const Case& c : cases) {
    const std::string said = refusal([&] { refuse_shared_files(c.inputs, c.outputs); });
    // A row without an expected message is compared whole, because the prefix test below would
    // accept any text for "". The other rows may stop before the end of the message.
    if (*c.said == '\0')
      EXPECT_EQ(said, "") << c.what;
    else
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << c.what << ": " << said;
  }
}

TEST_F(Targets, ATargetThatCannotBeWrittenIsRefusedNamingTheOptionAndTheCause) {
  struct Case {
    // The three checks share one signature, so one table can hold them all.
    std::function<void(const std::string&, const std::string&)> check;
    const char* path;
    const char* said;  // "" where the target can be written
  };
  const auto file = check_file_target, folder = check_folder_of, dir = check_directory_target;
  // link/est.csv passes because stat follows link to the directory real. new/deeper/ passes though
  // neither part exists, since the search for an existing part ends at the working directory.
  const Case cases[] = {
      {file, "nodir/x.png", "--o: cannot write nodir/x.png: the directory nodir does not exist"},
      {file, "a.txt/x.png", "--o: cannot write a.txt/x.png: a.txt is not a directory"},
      {file, "real", "--o: cannot write real: it is a directory"},
      {file, "a.txt", ""},
      {file, "real/sub/new.json", ""},
      {file, "-", ""},
      {file, "/dev/null", ""},
      {folder, "nodir/est.csv",
       "--o: cannot write files beside nodir/est.csv: the directory nodir does not exist"},
      {folder, "link/est.csv", ""},
      {dir, "a.txt", "--o: cannot make the directory a.txt: a file of that name exists"},
      {dir, "a.txt/d", "--o: cannot make the directory a.txt/d: a.txt is not a directory"},
      {dir, "real", ""},
      {dir, "new/deeper/", ""},
  };
  // Here the whole message is compared, with the option's name that starts it.
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { c.check("--o", c.path); }), c.said) << c.path;
}

}  // namespace
}  // namespace brelvan::script
