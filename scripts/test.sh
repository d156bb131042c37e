#!/usr/bin/env bash
# Sets up, builds and runs every test: the parser fuzzers (native, bounded
# time), then the CTest suite under Wine.
#   scripts/test.sh [build-dir]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup.sh
scripts/fuzz.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
# The wine fixture ends the wineserver it started; this catches a run that
# was interrupted before its cleanup.
trap 'scripts/wine-session.sh stop "$build/wine-run" >/dev/null 2>&1 || true' EXIT
# Eight at a time: each test also starts programs of its own (the helper,
# stand-in installers and applications) beside Wine's services and the test
# server, and the tests that wait on deadlines keep a wide margin.
ctest --test-dir "$build" --output-on-failure -j 8
