#!/usr/bin/env bash
# Sees that the tools a task needs are there before it starts. What is missing is installed
# with apt-get when this runs as root on a system that has it (Debian and its kin); otherwise
# the script stops with the command that installs it.
#
#   bash tools/setup.sh NEED...
#
# NEED is any of
#   build       cmake, make, g++, and the headers of CLI11 and nlohmann-json
#   tests       GoogleTest, and setpriv (with which tests run the program as an unprivileged user)
#   plots       gnuplot
#   sanitizers  the address and undefined-behaviour sanitizer runtimes of g++
#   module      what the Python module's build needs: Python's headers, pybind11, numpy
#   python      the module's build, install and tests: module, venv, setuptools, wheel, pytest,
#               matplotlib
#   pandas      pandas, which one Python test uses when it is there (CI asks for it)
#   dask        dask and dask.distributed, for examples/dask_events.py and its test (CI asks for it)
#
# Exit status 0 when everything is there (perhaps after installing it), 1 when something is
# missing and was not installed.
set -euo pipefail

have() { command -v "$1" >/dev/null 2>&1; }

# Whether g++ compiles and links a program that includes the header, with the further flags.
compiles() {
  have g++ || return 1
  printf '#include <%s>\nint main() { return 0; }\n' "$1" |
    g++ -std=c++20 -x c++ - ${2:-} -o /dev/null >/dev/null 2>&1
}

# Whether the header is found, with the further flags (preprocessing only: fast even for the large header-only libraries).
header() {
  have g++ || return 1
  printf '#include <%s>\n' "$1" | g++ -std=c++20 -x c++ -E - ${2:-} -o /dev/null >/dev/null 2>&1
}

# Debian's Python, not one earlier on PATH: the module is built for it and its packages.
python=/usr/bin/python3
pyrun() { [ -x "$python" ] && "$python" -c "$1" 2>/dev/null; }
pyhas() { pyrun "import $1" >/dev/null; }

# "what package" for every missing tool of the needs asked for.
missing() {
  local need
  for need in "$@"; do
    case "$need" in
      build)
        have cmake || echo "cmake cmake"
        have make || echo "make make"
        have g++ || echo "g++ g++"
        header CLI/CLI.hpp || echo "CLI11 libcli11-dev"
        header nlohmann/json.hpp || echo "nlohmann-json nlohmann-json3-dev"
        ;;
      tests)
        header gtest/gtest.h && [ -e "$(g++ -print-file-name=libgtest.a)" ] || echo "GoogleTest libgtest-dev"
        have setpriv || echo "setpriv util-linux"
        ;;
      plots)
        have gnuplot || echo "gnuplot gnuplot-nox"
        ;;
      sanitizers)
        compiles cstdio "-fsanitize=address,undefined" || echo "sanitizer-runtimes libasan8 libubsan1"
        ;;
      module|python)
        # The module is built for Debian's own Python (the one a venv with its packages uses).
        pyinclude=$(pyrun 'import sysconfig; print(sysconfig.get_paths()["include"])' || true)
        [ -n "$pyinclude" ] && [ -e "$pyinclude/Python.h" ] || echo "Python-headers python3-dev"
        header pybind11/pybind11.h "-I$pyinclude" || echo "pybind11 pybind11-dev"
        pyhas pybind11 || echo "pybind11-python python3-pybind11"
        pyhas numpy || echo "numpy python3-numpy"
        if [ "$need" = python ]; then
          pyhas ensurepip || echo "venv python3-venv"
          pyhas setuptools || echo "setuptools python3-setuptools"
          pyhas wheel || echo "wheel python3-wheel"
          pyhas pytest || echo "pytest python3-pytest"
          pyhas matplotlib || echo "matplotlib python3-matplotlib"
        fi
        ;;
      pandas)
        pyhas pandas || echo "pandas python3-pandas"
        ;;
      dask)
        pyhas dask || echo "dask python3-dask"
        pyhas distributed || echo "dask.distributed python3-distributed"
        ;;
      *)
        echo "tools/setup.sh: unknown need '$need' (build, tests, plots, sanitizers, module, python, pandas, dask)" >&2
        exit 2
        ;;
    esac
  done
}

list=$(missing "$@")
[ -z "$list" ] && exit 0
tools=$(cut -d' ' -f1 <<<"$list" | sort -u | paste -sd' ' -)
packages=$(cut -d' ' -f2- <<<"$list" | tr ' ' '\n' | sort -u | paste -sd' ' -)
install="apt-get update && apt-get install -y $packages"

if [ "$(id -u)" = 0 ] && have apt-get; then
  echo "brelvan: installing what is missing ($tools): $install" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $packages >/dev/null
  still=$(missing "$@")
  if [ -n "$still" ]; then
    echo "brelvan: still missing after the installation: $(cut -d' ' -f1 <<<"$still" | paste -sd' ' -)" >&2
    exit 1
  fi
  exit 0
fi

echo "brelvan: missing $tools; install as root with: $install" >&2
exit 1
