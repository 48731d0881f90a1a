/*
 * Exercises OutFile on real files and checks what is left on disk afterwards: the target's bytes
 * and the directory's entries. The OutFile objects live in an inner block, a lambda or a throwing
 * statement, so their destructors have run before the directory is examined. The signal cases
 * instead half-write two files in a forked child, have it killed and let the parent inspect what
 * remains, with a pipe ordering the two processes where the signal is sent from outside.
 */
#include "console/outfile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"
#include "console/format.h"
#include "tests/support/fatal.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

namespace fs = std::filesystem;
using testing::InTempDir;
using testing::read_file;

// Sorted because directory iteration has no defined order, and the tests compare the whole list.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using testing::failure;

using OutFileTest = InTempDir;

TEST_F(OutFileTest, CommitLeavesExactlyTheWrittenBytesWithOrdinaryPermissions) {
  {
    OutFile f("ramp.dat");
    // The blank and the 9-wide 1.500 give five leading blanks, and 7 in a width of 4 gives three
    // more.
    f << text("#_header") << "\n" << blanks(1) << real(9, 3, 1.5) << integer(4, 7) << "\n";
    f.stream() << "last\n";
    f.commit();
  }
  EXPECT_EQ(read_file("ramp.dat"), "#_header\n     1.500   7\nlast\n");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"ramp.dat"});  // no temporary left
  // umask can only be read by setting it, so it is set to 0 and put back at once; a mask of 022
  // makes the expected mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat("ramp.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutFileTest, BufferedRowsAndStreamedTextKeepTheirOrder) {
  std::string expected = "#_header\n";
  {
    OutFile f("table.dat");
    f << text("#_header") << "\n";
    // More rows than one piece holds, so that some pass on in spill() and the rest at commit.
    for (int i = 0; i < 8000; ++i) {
      std::string row = " " + real(20, 10, i * 0.25) + " \n";
      expected += row;
      f.buffer() += row;
      f.spill();
      // At i = 2500 the buffer holds 2501 rows of 23 characters, 57523 in all and below kPiece, so
      // nothing has spilled yet and the streamed line must push those rows out ahead of itself.
      if (i == 2500) {
        f << "#_middle\n";
        expected += "#_middle\n";
      }
    }
    f.commit();
  }
  ASSERT_GT(expected.size(), 2 * OutFile::kPiece);
  EXPECT_EQ(read_file("table.dat"), expected);
}

TEST_F(OutFileTest, CommitReplacesAnOlderFile) {
  {
    OutFile f("ramp.dat");
    f << "old\n";
    f.commit();
  }
  {
    OutFile f("ramp.dat");
    f << "new\n";
    f.commit();
  }
  EXPECT_EQ(read_file("ramp.dat"), "new\n");
}

TEST_F(OutFileTest, AnUncommittedFileLeavesNoTraceAndTheOlderFileIntact) {
  {
    OutFile f("old.dat");
    f << "complete\n";
    f.commit();
  }
  EXPECT_THROW(
      {
        OutFile f("old.dat");
        OutFile g("new.dat");
        f << "half";
        g << "half";
        fatal("a failure on the way");
      },
      FatalError);
  EXPECT_EQ(read_file("old.dat"), "complete\n");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"old.dat"});
}

TEST_F(OutFileTest, ATargetInAMissingDirectoryCannotBeCreated) {
  EXPECT_EQ(failure([] { OutFile f("nodir/x.dat"); }),
            "cannot create nodir/x.dat: No such file or directory");
}

TEST_F(OutFileTest, ATargetInAReadOnlyDirectoryCannotBeCreated) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only directory";
  fs::create_directory("ro");
  fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(failure([] { OutFile f("ro/x.dat"); }), "cannot create ro/x.dat: Permission denied");
  fs::permissions("ro", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty("ro"));
}

TEST_F(OutFileTest, AFailedRenameNamesTheFileAndRemovesTheTemporary) {
  fs::create_directories("busy.dat/inside");  // a non-empty directory cannot be replaced
  // Only the prefix is compared, since the system's reason after it may differ.
  EXPECT_EQ(failure([] {
              OutFile f("busy.dat");
              f << "lines\n";
              f.commit();
            }).rfind("cannot replace busy.dat: ", 0),
            0u);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"busy.dat"});
}

TEST_F(OutFileTest, AFailedWriteNamesTheFileAndLeavesNoTarget) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  EXPECT_EQ(failure([] {
              // /dev/full can be opened but fails each write with ENOSPC.
              OutFile f("x.dat", OutFile::Through{"/dev/full"});
              f << "a line that cannot be stored\n";
              f.commit();
            }),
            "cannot write x.dat: No space left on device");
  EXPECT_FALSE(fs::exists("x.dat"));
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(OutFileTest, NothingWrittenThroughADeviceIsEverRenamedOverTheTarget) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  // No text was written, so no failed write can stop commit(); it must still throw rather than
  // rename the device to x.dat.
  EXPECT_NE(failure([] {
              OutFile f("x.dat", OutFile::Through{"/dev/full"});
              f.commit();
            }),
            "no error");
  EXPECT_FALSE(fs::exists("x.dat"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A run ended by a signal while two files are half written: a child process writes them and is
// stopped, either from outside once it has written a good part of both, or by its own file-size
// limit in the middle of a write.
struct SignalCase {
  const char* name;
  int sig;
  bool from_limit;  // the child exceeds a file-size limit instead of being sent the signal
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class OutFileSignalTest : public OutFileTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(OutFileSignalTest, EndsTheRunByTheSignalAndLeavesNoTemporary) {
  const SignalCase& c = GetParam();
  struct sigaction now {};
  ASSERT_EQ(sigaction(c.sig, nullptr, &now), 0);
  // An ignored signal stays ignored in the child, which would then pause forever and leave
  // waitpid() blocked.
  if (now.sa_handler == SIG_IGN) GTEST_SKIP() << "the tests run with the signal ignored";
  {
    OutFile f("old.dat");
    f << "complete\n";
    f.commit();
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    if (c.from_limit) {
      // Each file would grow to 2000 lines of 100 bytes, 200000 in all, so the 65536-byte limit is
      // passed inside the loop and raises SIGXFSZ.
      const rlimit limit{64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    try {
      OutFile f("old.dat");
      OutFile g("new.dat");
      const std::string line(99, 'x');
      for (int i = 0; i < 2000; ++i) {
        f << line << '\n';
        g << line << '\n';
      }
      f.stream().flush();
      g.stream().flush();
      if (write(ready[1], "w", 1) != 1) _exit(4);
      for (;;) pause();
    } catch (...) {
      // _exit() skips the test framework's exit handling in the child; the statuses 3 and 4 tell
      // the parent which way it failed.
      _exit(3);
    }
  }
  // With the parent's write end closed, read() returns 0 if the child dies before reporting,
  // instead of blocking forever.
  close(ready[1]);
  char byte;
  if (!c.from_limit) {
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(entries(dir_).size(), 3u);  // the two temporaries are there
    kill(pid, c.sig);
  }
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // True only when a signal itself ended the child; a handler that called _exit() would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), c.sig);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"old.dat"});
  EXPECT_EQ(read_file("old.dat"), "complete\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, OutFileSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, false},
                                           SignalCase{"Termination", SIGTERM, false},
                                           SignalCase{"HangUp", SIGHUP, false},
                                           SignalCase{"Abort", SIGABRT, false},
                                           SignalCase{"FileSizeLimit", SIGXFSZ, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelvan
