// Fuzz target: the readers of the files brelvan fit and brelvan lag take (the series table, the
// windows table, the pairs table) through the JSON writer.
//
// The bytes are written to a file and read by each reader in turn. Whatever they hold, a reader
// keeps what can be analysed or refuses in one line, and the JSON of what it gave (the notes, the
// names, the paths, the refusal) is valid JSON, UTF-8 throughout, that reads back to the same
// texts where they were UTF-8 already. A broken property aborts, which libFuzzer and the replay
// both report.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "console/error.h"
#include "console/utf8.h"
#include "events/windows.h"
#include "results/json.h"
#include "series/table.h"

namespace {

namespace fs = std::filesystem;
using brelvan::results::Json;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "tables_fuzz: property broken: %s\n", what);
  std::abort();
}

// A private folder for the file the readers open, removed at the end of the run.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "brelvan-tables-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file() const { return (path_ / "t.csv").string(); }

 private:
  fs::path path_;
};

// The JSON text of object: valid, and read back equal to it wherever its texts were UTF-8.
Json written(const Json& object) {
  const std::string text = brelvan::results::dump(object);
  require(text.find('\n') == std::string::npos, "a JSON object is one line");
  require(Json::accept(text), "the JSON text is valid JSON, UTF-8 throughout");
  return Json::parse(text);
}

void require_text(const Json& back, const std::string& original, const char* what) {
  require(back.is_string(), what);
  if (brelvan::valid_utf8(original)) require(back.get<std::string>() == original, what);
}

void check_refusal(const std::string& path, const brelvan::FatalError& e) {
  const std::string message = e.what();
  require(!message.empty() && message.find('\n') == std::string::npos, "a refusal is one line");
  const Json back = written(brelvan::results::error_json(path, message));
  require_text(back["error"], message, "the refusal reads back from the JSON");
}

void check_series(const std::string& path, const brelvan::TableOptions& columns) {
  try {
    const brelvan::LoadedSeries s = brelvan::read_table(path, columns);
    require(s.t.size() == s.x.size() && s.t.size() >= 4, "a kept series has 4 pairs or more");
    for (std::size_t i = 0; i < s.t.size(); ++i) {
      require(std::isfinite(s.t[i]) && std::isfinite(s.x[i]), "only finite pairs are kept");
      require(i == 0 || s.t[i - 1] <= s.t[i], "the times never decrease");
    }
    require(s.t.front() < s.t.back(), "the times span an interval");
    Json object{{"file", path}, {"notes", s.notes}};
    const Json back = written(object);
    for (std::size_t i = 0; i < s.notes.size(); ++i) {
      require(!s.notes[i].empty() && s.notes[i].find('\n') == std::string::npos,
              "a note is one line");
      require_text(back["notes"][i], s.notes[i], "a note reads back from the JSON");
    }
  } catch (const brelvan::FatalError& e) {
    check_refusal(path, e);
  }
}

bool plain_stem(const std::string& stem) {
  if (stem.empty() || stem.find_first_not_of('.') == std::string::npos) return false;
  for (const char c : stem)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '.' || c == '-' || c == '_'))
      return false;
  return true;
}

void check_windows(const std::string& path, brelvan::events::TableKind kind) {
  using brelvan::events::TableKind;
  try {
    const std::vector<brelvan::events::WindowChoice> rows =
        brelvan::events::read_window_table(path, kind);
    require(!rows.empty(), "a table that is read has rows");
    std::set<std::string> names;
    int line = 0;
    for (const brelvan::events::WindowChoice& w : rows) {
      require(!w.name.empty() && names.insert(w.name).second, "names are given and distinct");
      require(w.name.find('\n') == std::string::npos, "a name holds no line feed");
      require(w.line > line, "rows come in the order of their lines");
      line = w.line;
      require(plain_stem(brelvan::events::file_stem(w.name)), "a file stem is a plain file name");
      for (const auto& b : {w.range, w.t1, w.t2})
        require(!b || b->lower <= b->upper, "bounds are in order");
      require(kind == TableKind::pairs || w.range, "a window has its range");
      require(kind == TableKind::windows || (!w.a.empty() && !w.b.empty()),
              "a pair names both series");
      const Json back = written(brelvan::results::window_json(
          w.name, brelvan::results::error_json(w.a, "not analysed")));
      require_text(back["name"], w.name, "a name reads back from the JSON");
      if (kind == TableKind::pairs) require_text(back["file"], w.a, "a path reads back");
      written(brelvan::results::lag_error_json(w.name, w.b));
    }
  } catch (const brelvan::FatalError& e) {
    check_refusal(path, e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  const std::string path = folder.file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(static_cast<bool>(out.flush()), "the input can be written");
  }
  check_series(path, {});
  check_series(path, {"time", "value"});
  check_windows(path, brelvan::events::TableKind::windows);
  check_windows(path, brelvan::events::TableKind::pairs);
  return 0;
}
