// Several transitions of one record, or one transition in two records: the windows and events
// an analysis is asked for, and the cut of a series to a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace brelvan::events {

// One row of a windows or pairs table. Every optional is empty where the table leaves the
// cell empty (or has no such column): the command's own choice applies there.
struct WindowChoice {
  std::string name;
  int line = 0;                         // the table line it came from
  std::optional<engine::Bounds> range;  // from, to: the series is cut to [from, to]
  std::optional<engine::Bounds> t1, t2; // search ranges of t1 and t2
  std::optional<engine::Noise> noise;   // sd: a constant, or automatic for "auto"
  std::string a, b;                     // pairs: the two series, resolved against the table's folder
};

enum class TableKind {
  windows,  // name,from,to[,t1_from,t1_to,t2_from,t2_to,sd]
  pairs,    // name,a,b[,from,to,t1_from,t1_to,t2_from,t2_to,sd]
};

// Reads a windows or pairs table: comma-separated, a header line naming the columns (in any
// order, each at most once), then one row per window. Blanks around a cell are removed; empty
// lines and lines starting with '#' are passed over; CRLF line ends are accepted; quotes are
// not (a cell holds no comma). A number cell is read as the series reader reads a number
// (to float); a bound pair must be given whole (both cells or neither) with lower <= upper;
// sd is a usable standard deviation or "auto". Names must be non-empty and distinct; a and b
// non-empty; a windows table needs from and to on every row. Paths a and b are taken relative
// to the folder of the table unless absolute, as the system resolves them: "." steps are
// dropped from the text, ".." steps kept (through a symbolic link they lead beside its target). Throws FatalError naming the file, the line and
// the cell for anything else, and for a table without rows.
std::vector<WindowChoice> read_window_table(const std::string& path, TableKind kind);

// The points of series with from <= t <= to, in their order, with the series' path and notes.
// Bounds that are not numbers select nothing. Fewer than 4 points are refused (FatalError
// naming the window's bounds): no fit can be made of them.
engine::Series cut(const engine::Series& series, const engine::Bounds& range);

// The series of one window of a record for its own analysis: cut to range, named label, without
// the record's notes (they are told once, for the record). A refusal of cut is passed on with
// label in front.
engine::Series window_series(const engine::Series& record, const engine::Bounds& range,
                             const std::string& label);

// The request of a window: base with the window's search ranges and noise where it gives them,
// and no interval (the cut series is fitted whole, as a file holding only its rows would be).
engine::FitRequest window_request(const engine::FitRequest& base, const WindowChoice& window);

// A name made safe as a file name: letters, digits, '.', '-' and '_' kept, anything else '_';
// an empty name, or one of dots only, gets a leading '_'.
std::string file_stem(const std::string& name);

// The names of the two proxies of a lag, from the file names of its events (pairs of paths A,
// B): what tells the base names without extension apart once the parts they share at the start
// and the end (up to a '_', '-', '.' or blank) are taken away, "NEEM_GI-3_Na.csv" and
// "NEEM_GI-3_Ca.csv" giving Na and Ca. Every event must give the same two names; otherwise, or
// when a pair's names are equal, or without events, the names are "A" and "B".
std::pair<std::string, std::string> proxy_names(
    const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace brelvan::events
