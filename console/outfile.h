// An output file that is either complete or not there at all.
//
// The lines go to a temporary file in the same directory; commit() flushes and closes it and
// renames it over `name` only when every write and the close succeeded. Any failure throws
// FatalError naming the file. A file that is never committed (an exception on the way) is
// removed by the destructor, so an older complete version of `name` stays as it was.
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
  std::string name_;
  std::string temp_;
  std::ofstream out_;
  bool committed_ = false;
  bool own_temp_ = true;
};

}  // namespace brelvan
