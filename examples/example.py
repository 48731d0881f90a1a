"""Fits the ramp to the bundled series with the Python module and saves the summary figure.

    python3 examples/example.py [FIGURE]

(with the python3 of the virtual environment the module is installed in; FIGURE defaults to
out/example-python.png beside the examples folder's parent). The choices are those of the
example session: the interval 10,500-12,700 yr BP, a noise standard deviation of 0.6 permil,
t1 in 11,000-11,800 and t2 in 11,400-12,400, here with 2000 resamples.
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no window

import brelvan  # noqa: E402

here = pathlib.Path(__file__).resolve().parent
figure = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "out" / "example-python.png"

t, x, notes = brelvan.load(here / "gisp2-yd-end.txt")
r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800), t2=(11400, 12400),
                bootstrap=2000)
print(r)

ax = r.plot(xlabel="age (yr BP)", ylabel="δ18O (‰)", title="GISP2, end of the Younger Dryas")
figure.parent.mkdir(parents=True, exist_ok=True)
ax.figure.savefig(figure, dpi=300)  # 8.5 cm wide, its text 8 pt
print(f"figure: {figure}")
