// An exclusive lock on the working directory for the length of a run, so that two runs there
// never mix or replace each other's files. The lock is taken on the directory itself (an
// advisory lock on a descriptor of it), so no file appears in it; the lock ends with the process.
#pragma once

#include <string>

namespace brelvan {

class DirectoryLock {
 public:
  enum class State {
    held,         // this run has the directory to itself
    busy,         // another process holds the lock: the run must not start
    unavailable,  // the directory cannot be locked at all (no read permission, no lock support)
  };

  // Tries to lock the working directory, without waiting.
  DirectoryLock();
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  State state() const { return state_; }
  // For busy and unavailable: a sentence naming the directory and the cause; "" when held.
  const std::string& message() const { return message_; }

 private:
  int fd_ = -1;
  State state_ = State::held;
  std::string message_;
};

}  // namespace brelvan
