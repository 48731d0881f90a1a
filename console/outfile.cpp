#include "console/outfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "console/error.h"

namespace brelvan {

namespace {

std::string reason(int err) { return err ? std::string(": ") + std::strerror(err) : ""; }

}  // namespace

OutFile::OutFile(std::string name) : name_(std::move(name)) {
  // The temporary file sits beside the target so that the final rename stays on one file
  // system and replaces the target in one step.
  std::string pattern = name_ + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) fatal("cannot create " + name_ + reason(errno));
  // mkstemp makes the file private (0600); a result file gets the permissions any newly created
  // file would get.
  const mode_t mask = umask(0);
  umask(mask);
  const int chmod_err = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
  ::close(fd);
  temp_ = pattern;
  if (chmod_err) {
    std::remove(temp_.c_str());
    fatal("cannot create " + name_ + reason(chmod_err));
  }
  errno = 0;
  out_.open(temp_, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    const int err = errno;
    std::remove(temp_.c_str());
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
  if (own_temp_ && !temp_.empty()) std::remove(temp_.c_str());
}

void OutFile::commit() {
  if (committed_) return;
  errno = 0;
  out_.flush();
  int err = errno;
  const bool written = !out_.fail();
  errno = 0;
  out_.close();
  if (!err) err = errno;
  if (!written || out_.fail()) {
    if (own_temp_) std::remove(temp_.c_str());
    temp_.clear();
    fatal("cannot write " + name_ + reason(err));
  }
  // Only a regular file is ever renamed over the target (a test writing through a device must
  // never move the device).
  struct stat st;
  if (stat(temp_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      std::rename(temp_.c_str(), name_.c_str()) != 0) {
    err = errno;
    if (own_temp_) std::remove(temp_.c_str());
    temp_.clear();
    fatal("cannot replace " + name_ + reason(err));
  }
  committed_ = true;
}

}  // namespace brelvan
