// End-to-end sessions: runs the built program in a fresh directory with a series file and the
// answer lines on standard input. The plotting command is a recording script that keeps a copy
// of every 4.tmp (and 5.tmp) and the plot kind from the PNG name the program asks for.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace brelvan::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> plots;    // plot kinds in the order they were shown
  std::vector<std::string> scripts;  // the 4.tmp of each plot
  std::vector<std::string> overlays; // the 5.tmp present at each plot ("" when none)
  std::vector<std::string> inodes;   // the inode of 2.tmp at each plot: a rewrite changes it
};

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// Counts the occurrences of needle in hay.
inline int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

class SessionTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    write_text(dir_ / "record.sh",
               "#!/bin/sh\n"
               "for last; do :; done\n"
               "mkdir -p rec\n"
               "i=$(ls rec | grep -c script)\n"
               "i=$((i + 1))\n"
               "cp \"$last\" rec/script$(printf %03d $i)\n"
               "if [ -f 5.tmp ]; then cp 5.tmp rec/overlay$(printf %03d $i); fi\n"
               "printf '%s\\n' \"$*\" >> rec/calls\n"
               "ls -i 2.tmp 2>/dev/null | cut -d' ' -f1 >> rec/inodes || true\n"
               "[ -f 2.tmp ] || echo none >> rec/inodes\n");
    std::filesystem::permissions(dir_ / "record.sh", std::filesystem::perms::owner_all);
  }

  // Runs the program with the series (written to series.txt unless empty) and the answers.
  // extra_env: further NAME=value words for the environment.
  Outcome run(const std::string& series, const std::string& answers,
          const std::string& extra_env = "") {
    if (!series.empty()) write_text(dir_ / "series.txt", series);
    write_text(dir_ / "answers.txt", answers);
    std::filesystem::remove_all(dir_ / "rec");
    const std::string cmd = "cd '" + dir_.string() + "' && env BRELVAN_GNUPLOT=./record.sh " +
                            "BRELVAN_PLOTS=png " + extra_env + " '" BRELVAN_BINARY "'" +
                            " < answers.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir_ / "stdout.txt");
    r.err = read_file(dir_ / "stderr.txt");
    const std::regex png("png/([0-9]{3})-([A-Za-z0-9]+)\\.png");
    r.inodes = read_lines(dir_ / "rec" / "inodes");
    int i = 0;
    for (const std::string& call : read_lines(dir_ / "rec" / "calls")) {
      ++i;
      std::smatch m;
      r.plots.push_back(std::regex_search(call, m, png) ? m[2].str() : "?");
      char name[32];
      std::snprintf(name, sizeof name, "%03d", i);
      r.scripts.push_back(read_file(dir_ / "rec" / (std::string("script") + name)));
      r.overlays.push_back(read_file(dir_ / "rec" / (std::string("overlay") + name)));
    }
    return r;
  }

  std::string file(const std::string& name) { return read_file(dir_ / name); }
  std::vector<std::string> lines(const std::string& name) { return read_lines(dir_ / name); }
  // The header line of a file, or "" when the file is missing or empty.
  std::string first_line(const std::string& name) {
    const auto all = lines(name);
    return all.empty() ? std::string() : all[0];
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }
};

// The answers that take a series through start-up, a constant prescription, a full rectangle
// up to the Regression menu.
inline std::string to_regression_menu(const std::string& sd = "1") {
  return "series.txt\nc\nc\n" + sd + "\n-1e9 1e9 -1e9 1e9\n";
}

}  // namespace brelvan::testing
