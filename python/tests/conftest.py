import os
import pathlib
import subprocess

import numpy as np
import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def top():
    return TOP


@pytest.fixture(scope="session")
def program():
    """The command line program the module must agree with (tests/python.sh names it)."""
    path = pathlib.Path(os.environ.get("BRELVAN_PROGRAM", TOP / "build" / "driver" / "brelvan"))
    if not os.access(path, os.X_OK):
        pytest.fail(f"the program {path} is not built (tests/python.sh builds it)")
    return path


def float32_text(s):
    """A JSON number read as the float32 it is the shortest text of."""
    return float(np.float32(s))


@pytest.fixture(scope="session")
def run_fit(program, tmp_path_factory):
    """Runs `brelvan fit --json - [--estimates FILE]` on a series; returns the JSON text (one
    line) and the estimates as float32 columns (None with --bootstrap 0)."""
    def run(series, *options):
        csv = tmp_path_factory.mktemp("estimates") / "estimates.csv"
        without = "--bootstrap" in options and options[options.index("--bootstrap") + 1] == "0"
        extra = [] if without else ["--estimates", str(csv)]
        done = subprocess.run([str(program), "fit", str(series), *options, "--json", "-",
                               "--threads", "3", *extra],
                              capture_output=True, text=True, check=True)
        lines = done.stdout.splitlines()
        assert len(lines) == 1, done.stdout
        if without:
            return lines[0], None
        columns = np.loadtxt(csv, delimiter=",", skiprows=1, dtype=np.float64)
        # The CSV holds shortest round-trip texts: read as double, rounded to float32, they are
        # the program's bits.
        return lines[0], columns.astype(np.float32)
    return run
