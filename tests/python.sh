#!/usr/bin/env bash
# Builds the Python module into a fresh virtual environment under build/ (Debian's Python, its
# packages visible, nothing fetched) and runs the module's tests; exits with pytest's status.
# The tests compare the module with the program build/driver/brelvan, built here when missing.
#
#   bash tests/python.sh [PYTEST-ARGS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/setup.sh build python
if [ ! -x build/driver/brelvan ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)" --target brelvan >/dev/null
fi
venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-index ./python
export BRELVAN_PROGRAM="$top/build/driver/brelvan"
# From the tests' folder, so that the installed package is imported, not python/brelvan.
cd python/tests
status=0
"$top/$venv/bin/python" -m pytest -q "$@" || status=$?
exit "$status"
