#include "console/fdwriter.h"

#include <unistd.h>

#include <cerrno>

namespace brelvan {

FdWriter::FdWriter(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

FdWriter::~FdWriter() { drain(); }

bool FdWriter::write_all(const char* s, std::size_t n) {
  if (error_) return false;
  while (n > 0) {
    const ssize_t done = ::write(fd_, s, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    s += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool FdWriter::drain() {
  const bool ok = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // After a failure the buffered text is dropped: the stream reports the failure, and nothing
  // written after it could reach the descriptor in order.
  setp(buffer_, buffer_ + sizeof buffer_);
  return ok;
}

FdWriter::int_type FdWriter::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdWriter::xsputn(const char* s, std::streamsize n) {
  if (n <= epptr() - pptr()) {
    traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Longer than the room left: what is buffered goes first, then the text itself, unbuffered
  // when it would fill the buffer anyway.
  if (!drain()) return 0;
  if (n >= static_cast<std::streamsize>(sizeof buffer_))
    return write_all(s, static_cast<std::size_t>(n)) ? n : 0;
  traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
  pbump(static_cast<int>(n));
  return n;
}

int FdWriter::sync() { return drain() ? 0 : -1; }

int write_error(const std::ostream& out) {
  const auto* writer = dynamic_cast<const FdWriter*>(out.rdbuf());
  return writer ? writer->error() : 0;
}

}  // namespace brelvan
