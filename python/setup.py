"""Builds the brelvan extension module with the project's own CMake build, so that the module
runs the very same compiled engine (same sources, same floating-point flags) as the command line
program and gives the same bits.

Install offline into a virtual environment that sees Debian's packages:

    /usr/bin/python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation ./python
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# The module is built against Debian's pybind11 and numpy and runs on Debian's matplotlib: another
# Python (pyenv, conda, a python.org build) would build it against headers that are not its own or
# find no numpy. Said before anything is built.
if os.path.realpath(sys.base_prefix) != "/usr":
    sys.exit(f"brelvan: this Python ({sys.executable}, installed under {sys.base_prefix}) is not "
             "Debian's. Make the environment with Debian's own Python and install into it:\n"
             "    /usr/bin/python3 -m venv --system-site-packages .venv\n"
             "    .venv/bin/pip install --no-build-isolation ./python")

HERE = pathlib.Path(__file__).resolve().parent
TOP = HERE.parent
# The project's version, from its CMakeLists.txt.
VERSION = re.search(r"project\(brelvan VERSION ([0-9.]+)",
                    (TOP / "CMakeLists.txt").read_text()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            sys.exit("brelvan: building the module needs cmake (Debian: apt-get install cmake g++ "
                     "pybind11-dev python3-dev)")
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(TOP), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBRELVAN_PYTHON=ON", "-DBRELVAN_TESTS=OFF", "-DBRELVAN_BENCH=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_brelvan", "-j", jobs],
                       check=True)
        built = next((build_dir / "python").glob("_brelvan*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="brelvan",
    version=VERSION,
    description="Ramp fits to time series with bootstrap and calibrated error bars",
    packages=["brelvan"],
    package_data={"brelvan": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("brelvan._brelvan")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
