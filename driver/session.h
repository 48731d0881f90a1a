// A run of the dialogue: the analysis state with the console, the report stream and the plotter.
// Only the driver decides the flow; it moves from step to step through the stage functions below,
// each of which returns the step that follows.
#pragma once

#include <ostream>

#include "bootstrap/bootstrap.h"
#include "console/input.h"
#include "driver/state.h"
#include "plot/plot.h"

namespace brelvan {

struct Session {
  Analysis& a;
  Input& in;
  std::ostream& out;  // screen and report stream during the dialogue
  Plotter& plotter;
  int threads = 1;
  BootstrapScratch scratch;
  // Standard error when it is a terminal: the calibrated intervals, which leave nothing on the
  // screen, draw their progress line there. None otherwise.
  std::ostream* progress = nullptr;
};

enum class Step {
  detection_menu,       // the Detection menu, nothing printed before it
  detection_return,     // clear, data report, smkind = 'm', the Detection menu
  regression_enter,     // prescription, extraction, search, fit
  regression_show,      // clear, fit report, the Regression menu (no refit)
  diagnostics_enter,    // residuals, histogram and everything after
  diagnostics_reenter,  // from the residual plots on, the histogram kept
  bootstrap_enter,      // from the Diagnostics stage: mbbflag = '-'
  bootstrap_menu,
  output,               // file list and result file
  done,
};

// Start-up: banner, file name, loading, first plot and data report. Throws FatalError when the
// series cannot be used.
void start(Session& s);
// Runs the stages from the Detection menu until the result file is written.
void run_stages(Session& s);

Step detection_menu(Session& s);
Step detection_return(Session& s);
Step regression_enter(Session& s);
Step regression_menu(Session& s);
Step diagnostics(Session& s, bool full);
Step bootstrap_menu(Session& s);
void output_and_exit(Session& s);

// Dialogue pieces shared by the stages.
void stdpre_dialogue(Session& s);
void search_dialogue(Session& s);
void fit_cycle(Session& s, bool full);
bool whole_series(const Analysis& a);
// Writes prompt and n, reads a window size until lower < knn < n.
int ask_window(Session& s, const char* prompt, int lower);
void data_report(Session& s);  // info1 for the current interval
void fit_report(Session& s);   // info2

}  // namespace brelvan
