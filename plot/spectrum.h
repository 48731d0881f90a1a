// The figure of the residuals' spectrum: the weighted residuals' periodogram on log-log axes
// beside the mean periodogram of series drawn from the intervals' noise model and its central
// band, rendered by gnuplot at its printed size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/layout.h"
#include "plot/summary.h"

namespace brelvan {

struct SpectrumFigure {
  std::vector<double> frequency, power;                 // the residuals' periodogram
  std::vector<double> model_power, model_lower, model_upper;  // the model's mean and band
  std::string model_name;   // e.g. "power-law"
  std::string band_name = "central 95 %";
  double slope = 0.0, model_median = 0.0;  // shown in the key
  int simulations = 0;
  std::string title;
  std::string xlabel = "frequency (cycles per unit of time)";
  std::string ylabel = "power";  // of the weighted residuals, per unit of frequency
  FigureSize size;  // height 0: the panel 0.62 of the width high, and the text's
};

// The script ("figure.gp") and data ("spectrum.dat") of the figure: the band of the model's
// series shaded, their mean as a line, the residuals' periodogram as a thin dark line over them,
// both axes logarithmic; the key (with both slopes) above the panel. Frequencies or powers that
// are not finite and positive are left out of their curves. Equal inputs give byte-identical
// texts. Throws FatalError for unequal array lengths or no point to show.
std::vector<SummaryText> spectrum_figure_texts(const SpectrumFigure& fig, std::string_view format);
// Renders it with render_figure_texts; the format follows the extension of output_path.
void render_spectrum_figure(const SpectrumFigure& fig, const std::string& output_path,
                            const std::string& gnuplot_command);

}  // namespace brelvan
