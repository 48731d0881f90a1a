/*
 * Runs FdWriter under a std::ostream against real descriptors. One test compares the bytes that
 * reach a file, the other provokes a failing write. The tests close the descriptor themselves, as
 * the writer does not.
 */
#include "console/fdwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::InTempDir;
using testing::read_file;

using FdWriterTest = InTempDir;

TEST_F(FdWriterTest, TextOfEveryLengthArrivesInOrder) {
  const int fd = open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    FdWriter writer(fd);
    std::ostream out(&writer);
    // Short pieces, a piece that overfills the buffer, one longer than the buffer, and single
    // characters around them.
    const std::string pieces[] = {"a", std::string(8000, 'b'), "c\n", std::string(300, 'd'),
                                  std::string(20000, 'e'), "f"};
    // With their bars the first three pieces take 8006 of 8192 bytes, so the 300 d's find 186 left
    // and force a drain.
    for (const std::string& p : pieces) {
      out << p;
      out.put('|');
      expected += p + '|';
    }
    out.flush();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(writer.error(), 0);
    // Left for the writer's destructor, which runs before the descriptor is closed.
    out << "unflushed";
    expected += "unflushed";
  }
  close(fd);
  EXPECT_EQ(read_file("screen.txt"), expected);
}

TEST_F(FdWriterTest, FailedWriteFailsTheStreamAndKeepsItsReason) {
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no writable /dev/full";
  FdWriter writer(fd);
  std::ostream out(&writer);
  out << "a line\n";
  EXPECT_TRUE(out.good());  // still in the buffer
  out.flush();
  EXPECT_TRUE(out.fail());
  EXPECT_EQ(write_error(out), ENOSPC);
  // The recorded error stops the destructor from writing to the closed descriptor.
  close(fd);
}

}  // namespace
}  // namespace brelvan
