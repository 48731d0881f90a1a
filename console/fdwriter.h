// Standard output that can say why it failed: a stream buffer over a file descriptor that keeps
// the reason of its first failed write. A failed write puts the stream into its failed state, so
// the rest of a run goes on without output there while its files are still written completely.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>

namespace brelvan {

class FdWriter : public std::streambuf {
 public:
  explicit FdWriter(int fd);
  ~FdWriter() override;  // writes out what is still buffered
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // The errno of the first failed write, 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool write_all(const char* s, std::size_t n);

  int fd_;
  int error_ = 0;
  char buffer_[8192];
};

// The errno of the first failed write of `out` when it writes through an FdWriter, 0 otherwise
// (and for every other kind of stream).
int write_error(const std::ostream& out);

}  // namespace brelvan
