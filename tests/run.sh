#!/usr/bin/env bash
# Builds brelvan and runs all its tests. Installs what the build and the tests need first when it
# runs as root on Debian (cmake, make, g++, GoogleTest, gnuplot), otherwise names the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build tests plots
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
