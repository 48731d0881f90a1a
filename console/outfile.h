// An output file that is either complete or not there at all.
//
// The lines go to a temporary file in the same directory; commit() flushes and closes it and
// renames it over `name` only when every write and the close succeeded. Any failure throws
// FatalError naming the file. A file that is never committed (an exception on the way) is
// removed by the destructor, so an older complete version of `name` stays as it was.
//
// A run ended by a signal (an interrupt, a hang-up, a termination request, a file-size limit, a
// closed pipe) removes the temporary files of every OutFile still open, then ends by the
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

  std::ostream& stream() { return out_; }
  template <class T>
  OutFile& operator<<(const T& v) {
    out_ << v;
    return *this;
  }
  void commit();
  const std::string& name() const { return name_; }

 private:
  // Removes the temporary file (when it is this file's own) and its table entry.
  void discard();

  std::string name_;
  std::string temp_;
  std::ofstream out_;
  bool committed_ = false;
  bool own_temp_ = true;
  int slot_ = -1;  // the entry of the temporary in the table the signal handler removes
};

}  // namespace brelvan
