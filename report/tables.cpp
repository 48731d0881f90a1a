/*
 * Writes the long tables row by row through a FieldWriter that appends to an OutFile's buffer.
 * Spilling along the way passes finished text on, and the callers or the table functions commit at
 * the end.
 */
#include "report/tables.h"

#include <cstddef>
#include <string>

#include "console/format.h"

namespace brelvan {

// Does not commit; that is left to the caller, who owns the files.
void write_series_rows(const float* t, const float* x, int n,
                       std::initializer_list<OutFile*> files) {
  if (files.size() == 0) return;
  // The rows are formatted once, into the first file's buffer, and copied to the others.
  OutFile& first = **files.begin();
  std::string& text = first.buffer();
  FieldWriter rows(text);
  // Starts behind the header already in the first buffer, so that header is not copied to the
  // other files.
  std::size_t from = text.size();  // the first row not yet copied
  const auto copy_and_spill = [&] {
    // The copy has to come before the spill, which may take the text out of the first buffer. For
    // the same reason the start is read again afterwards.
    for (OutFile* f : files)
      if (f != &first) f->buffer().append(text, from, std::string::npos);
    for (OutFile* f : files) f->spill();
    from = text.size();
  };
  for (int i = 0; i < n; ++i) {
    rows.put(' ');
    rows.real(20, 10, t[i]);
    rows.put(' ');
    rows.real(20, 10, x[i]);
    rows.put(" \n");
    if (text.size() - from >= OutFile::kPiece) copy_and_spill();
  }
  // Passes on the rows left since the last full piece.
  copy_and_spill();
}

void write_fit_table(const float* treg, const float* xreg, const float* xfit, const float* r,
                     int nreg) {
  OutFile file("brelvan.dat");
  file << text("#_output_divaruvi.exe:_fit:_t_x_xfit_r(i)_r(i-1)_weighted-res") << '\n';
  FieldWriter rows(file.buffer());
  for (int i = 0; i < nreg; ++i) {
    for (const float v : {treg[i], xreg[i], xfit[i], r[i]}) {
      rows.put(' ');
      rows.real(20, 10, v);
    }
    // The first point has no predecessor, so its row has four fields and the later ones five.
    if (i > 0) {
      rows.put(' ');
      rows.real(20, 10, r[i - 1]);
    }
    rows.put('\n');
    file.spill();
  }
  file.commit();
}

void write_estimates_table(const float* t1, const float* x1, const float* t2, const float* x2,
                           int B) {
  OutFile file("rampbn.dat");
  file << text("#_output_divaruvi.exe:_block_bootstrap_result") << '\n';
  FieldWriter rows(file.buffer());
  for (int k = 0; k < B; ++k) {
    for (const float v : {t1[k], x1[k], t2[k], x2[k]}) {
      rows.put(' ');
      rows.real(20, 10, v);
    }
    rows.put('\n');
    file.spill();
  }
  file.commit();
}

}  // namespace brelvan
