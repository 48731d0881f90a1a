// A fresh working directory for a test that makes the routines write their files, and readers
// for what they wrote.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan::testing {

// The working directory belongs to the whole process, so relative paths in a test resolve inside
// dir_ until TearDown.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // mkdtemp overwrites the six X's in place, so dir_ can take the name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvan-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it, so that the process never stands in a removed one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;

 private:
  std::filesystem::path old_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at '\n' only: "a\r\nb\n" gives "a\r" and "b", with no empty last line.
inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace brelvan::testing
