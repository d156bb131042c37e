#!/usr/bin/env bash
# Sets up, builds and runs every benchmark under Wine, then prints the four
# ratios against their targets, and the download against the plain bare
# program, which has no target.
#   scripts/bench.sh [build-dir] [rounds]     (defaults: build-bench, 7)
#
# In order: install what is missing (setup.sh); configure and build the
# benchmark programs; start the build tree's Wine session and the local
# HTTPS test server (loopback only); run the verification, helper, download
# and memory benchmarks; stop the server and the Wine session. Whatever was
# started is stopped on every way out, an interrupted run included. The exit
# status is 0 only when every benchmark ran and met its target.
#
# The helper benchmark points the build tree prefix's per-user uninstall key
# at an installation below the build tree and restores it afterwards, so do
# not run the tests of the same build tree at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-7}

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_BENCH=ON -DVEMO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target bench_verify bench_helper bench_download bench_memory bench_stub VemoUpdater \
  trust_test_ca wine_warmup

wine_run="$build/wine-run"
server_dir="$build/update-server"
stop_all() {
  python3 tests/server/update_server.py stop "$server_dir" >/dev/null 2>&1 || true
  scripts/wine-session.sh stop "$wine_run" >/dev/null 2>&1 || true
}
trap stop_all EXIT

scripts/wine-session.sh start "$wine_run" "$build/tests/wine_warmup.exe"
python3 tests/server/update_server.py start "$server_dir" "$(command -v openssl)" "$wine_run" \
  "$build/tests/server/trust_test_ca.exe" >/dev/null

echo "Vemo update benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(wine --version 2>/dev/null || echo wine)"

log=$(mktemp)
status=0
for bench in verify helper download memory; do
  echo "== $bench"
  if ! "$wine_run" "$build/bench/bench_$bench.exe" "$rounds" </dev/null | tee -a "$log"; then
    status=1
  fi
done

echo "== summary"
grep -E '^(verification|helper|download|download vs bare|memory): .*(met|MISSED|\(no target\))$' "$log" || true
rm -f "$log"
exit $status
