#include "console/outfile.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "console/error.h"

namespace brelvan {

namespace {

std::string reason(int err) { return err ? std::string(": ") + std::strerror(err) : ""; }

// The temporary files of the open OutFiles, for the signal handler. It may only use
// async-signal-safe calls, so the paths are kept as fixed character arrays and each entry is
// published through an atomic state: the handler removes only entries that are live, and an entry
// is filled completely before it turns live. The start-up writes two files at once; sixteen
// entries leave room well beyond that.
constexpr int kSlots = 16;
enum SlotState : int { kFree, kFilling, kLive };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");
Slot slots[kSlots];

// The signals whose default action ends the run while a file may be half written; SIGABRT for
// an abort (a failed check of a library, terminate).
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGABRT};

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kSignals) sigaddset(&set, sig);
  return set;
}

extern "C" void remove_temporaries_and_end(int sig) {
  for (Slot& slot : slots)
    if (slot.state.load() == kLive) unlink(slot.path);
  // The default action ends the process: the signal is sent again and, once this thread no
  // longer blocks it, delivered without a handler.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

void install_handlers() {
  struct sigaction act {};
  act.sa_handler = remove_temporaries_and_end;
  act.sa_mask = handled_signals();  // one handler at a time, whichever signals come
  act.sa_flags = SA_RESTART;
  for (const int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) sigaction(sig, &act, nullptr);
  }
}

// Keeps the handled signals from this thread while a temporary file and its table entry come
// into being or go away together. (OutFiles are made on the thread of the dialogue; the bootstrap
// threads write no files.)
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

int claim_slot() {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
  }
  return -1;
}

void publish(int slot, const std::string& path) {
  std::memcpy(slots[slot].path, path.c_str(), path.size() + 1);
  slots[slot].state.store(kLive);
}

void release(int slot) {
  if (slot >= 0) slots[slot].state.store(kFree);
}

}  // namespace

OutFile::OutFile(std::string name) : name_(std::move(name)) {
  // The temporary file sits beside the target so that the final rename stays on one file
  // system and replaces the target in one step.
  static const bool installed = (install_handlers(), true);
  (void)installed;
  std::string pattern = name_ + ".XXXXXX";
  int fd;
  {
    const SignalsHeld held;
    slot_ = claim_slot();
    if (slot_ < 0) fatal("cannot create " + name_ + ": too many output files open at once");
    fd = mkstemp(pattern.data());
    if (fd < 0) {
      const int err = errno;
      release(slot_);
      slot_ = -1;
      fatal("cannot create " + name_ + reason(err));
    }
    // A name that mkstemp accepted is shorter than PATH_MAX.
    publish(slot_, pattern);
  }
  // mkstemp makes the file private (0600); a result file gets the permissions any newly created
  // file would get.
  const mode_t mask = umask(0);
  umask(mask);
  const int chmod_err = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
  ::close(fd);
  temp_ = pattern;
  if (chmod_err) {
    discard();
    fatal("cannot create " + name_ + reason(chmod_err));
  }
  errno = 0;
  out_.open(temp_, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    const int err = errno;
    discard();
    fatal("cannot create " + name_ + reason(err));
  }
}

OutFile::OutFile(std::string name, Through temp)
    : name_(std::move(name)), temp_(std::move(temp.path)), own_temp_(false) {
  errno = 0;
  out_.open(temp_, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) fatal("cannot create " + name_ + reason(errno));
}

OutFile::~OutFile() {
  if (committed_) return;
  if (out_.is_open()) out_.close();
  discard();
}

void OutFile::discard() {
  const SignalsHeld held;
  if (own_temp_ && !temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
  release(slot_);
  slot_ = -1;
}

void OutFile::commit() {
  if (committed_) return;
  errno = 0;
  hand_over();
  out_.flush();
  int err = errno;
  const bool written = !out_.fail();
  errno = 0;
  out_.close();
  if (!err) err = errno;
  if (!written || out_.fail()) {
    discard();
    fatal("cannot write " + name_ + reason(err));
  }
  // Only a regular file is ever renamed over the target (a test writing through a device must
  // never move the device).
  {
    const SignalsHeld held;
    struct stat st;
    if (stat(temp_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::rename(temp_.c_str(), name_.c_str()) != 0) {
      err = errno;
      discard();
      fatal("cannot replace " + name_ + reason(err));
    }
    // Renamed: the handler must not remove a file of this name again.
    release(slot_);
    slot_ = -1;
  }
  committed_ = true;
}

}  // namespace brelvan
