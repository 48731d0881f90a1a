// An output file that is either complete or not there at all.
//
// The lines go to a temporary file in the same directory; commit() flushes and closes it and
// renames it over `name` only when every write and the close succeeded. Any failure throws
// FatalError naming the file. A file that is never committed (an exception on the way) is
// removed by the destructor, so an older complete version of `name` stays as it was.
//
// A run ended by a signal (an interrupt, a hang-up, a termination request, a file-size limit, a
// closed pipe, an abort) removes the temporary files of every OutFile still open, then ends by the
// signal's default action. The handlers are installed with the first OutFile, for each of those
// signals whose disposition is still the default: a signal the caller ignores stays ignored.
#pragma once

#include <fstream>
#include <string>

namespace brelvan {

class OutFile {
 public:
  explicit OutFile(std::string name);
  // Writes through the given path instead of a fresh temporary file, which it neither makes
  // unique nor removes: a seam for tests that make writing fail (a path such as /dev/full).
  struct Through {
    std::string path;
  };
  OutFile(std::string name, Through temp);
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  std::ostream& stream() {
    hand_over();
    return out_;
  }
  template <class T>
  OutFile& operator<<(const T& v) {
    hand_over();
    out_ << v;
    return *this;
  }
  // The buffered path for long tables: append each row to buffer(), then call spill(), which
  // passes the text on in pieces of about kPiece characters rather than one stream write per
  // field. Every other write, stream() and commit() pass on what is buffered first, so the text
  // keeps its order.
  std::string& buffer() { return buffer_; }
  void spill() {
    if (buffer_.size() >= kPiece) hand_over();
  }
  static constexpr std::size_t kPiece = 1 << 16;
  void commit();
  const std::string& name() const { return name_; }

 private:
  void hand_over() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  // Removes the temporary file (when it is this file's own) and its table entry.
  void discard();

  std::string name_;
  std::string temp_;
  std::ofstream out_;
  std::string buffer_;
  bool committed_ = false;
  bool own_temp_ = true;
  int slot_ = -1;  // the entry of the temporary in the table the signal handler removes
};

}  // namespace brelvan
