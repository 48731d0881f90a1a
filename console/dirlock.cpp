/*
 * Takes a non-blocking exclusive flock on a descriptor of the working directory and keeps that
 * descriptor open while the object lives. A failure throws nothing; it leaves a state and a
 * message for the caller to check. The destructor closes the descriptor.
 */
#include "console/dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace brelvan {

namespace {

std::string working_directory() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string(".") : here.string();
}

}  // namespace

DirectoryLock::DirectoryLock() {
  // Close-on-exec: a plotting program that outlives the run must not keep the directory locked.
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Saved at once, since later calls may overwrite errno before strerror needs it.
  int err = fd_ < 0 ? errno : 0;
  if (!err && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) err = errno;
  if (!err) return;
  if (err == EWOULDBLOCK) {
    state_ = State::busy;
    message_ = "the working directory " + working_directory() +
               " is in use by another run (it holds the directory's lock); wait for that run to "
               "end or start this one in another directory";
  } else {
    state_ = State::unavailable;
    message_ = "cannot lock the working directory " + working_directory() + ": " +
               std::strerror(err) + "; another run started there would not be stopped";
  }
  // After a refused flock the descriptor is still open; -1 keeps the destructor from closing it
  // twice.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brelvan
