#!/usr/bin/env bash
# One update, from check to relaunch, with the real programs under Wine.
#   scripts/run-demo.sh [build-dir]    (default: build)
#
# 1. sets up the machine (scripts/setup.sh) and builds the example
#    application, the update helper, the stand-in installer and the tools;
# 2. starts a Wine session for the build tree's prefix and a local HTTPS
#    update server (its own test CA, trusted inside that prefix only);
# 3. publishes release 2.0.3: the stand-in installer and a manifest signed
#    with the development key;
# 4. installs the example application as <demo>\install\bin\64bit\Vemo.exe
#    with VemoUpdater.exe beside it, and points the per-user uninstall key at
#    <demo>\install;
# 5. runs the application, printing every status it receives, until it exits
#    for the update; then waits for the helper to install and relaunch it;
# 6. reports the outcome, and stops the server and the Wine session.
# Exits 0 when the update was installed and the application relaunched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
demo="$build/demo"
state="$demo/server"
prefix_path=/t/demo
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{7C1E3B90-5A6F-4D28-9E47-2B8F0A1D6C35}_is1'

say() { printf '\n== %s\n' "$*"; }
# Wine sees the host's / as drive Z:.
win() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

say "Setting up and building"
scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vemo_example VemoUpdater vemo_stub_installer trust_test_ca wine_warmup \
  road_publish_update | tail -n 1
wine_run="$build/wine-run"

cleanup() {
  python3 tests/server/update_server.py stop "$state" >/dev/null 2>&1 || true
  "$wine_run" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  scripts/wine-session.sh stop "$wine_run" >/dev/null 2>&1 || true
}
trap cleanup EXIT

say "Starting Wine and the local HTTPS update server"
rm -rf "$demo"
mkdir -p "$demo"
scripts/wine-session.sh start "$wine_run" "$build/tests/wine_warmup.exe"
python3 tests/server/update_server.py start "$state" "$(command -v openssl)" "$wine_run" \
  "$build/tests/server/trust_test_ca.exe"
port=$(sed -n 's/^trusted=//p' "$state/ports")
echo "Serving https://localhost:$port$prefix_path/"

say "Publishing release 2.0.3"
"$wine_run" "$build/tests/road/road_publish_update.exe" "$(win "$build/tests/tools/vemo_stub_installer.exe")" \
  "$(win "$state/docroot/demo")" 2.0.3

say "Installing Vemo 2.0.2 (the example application) in $demo/install"
bin="$demo/install/bin/64bit"
mkdir -p "$bin" "$demo/cache"
cp "$build/example/VemoExample.exe" "$bin/Vemo.exe"
cp "$build/helper/VemoUpdater.exe" "$bin/VemoUpdater.exe"
"$wine_run" reg add "$uninstall_key" /v InstallLocation /t REG_SZ /d "$(win "$demo/install")" /f >/dev/null

say "Running Vemo: check, download, verify, hand over to the helper"
log="$demo/status.log"
: >"$log"
set +e
"$wine_run" "$(win "$bin/Vemo.exe")" --cache "$(win "$demo/cache")" --port "$port" --prefix "$prefix_path" \
  --status-log "$(win "$log")" &
app=$!
tail -n +1 -f --pid="$app" "$log" | sed -u 's/^/  Vemo: /'
wait "$app"
app_exit=$?
set -e
echo "Vemo exited with code $app_exit"

relaunched=""
if [ "$app_exit" -eq 0 ]; then
  say "Waiting for the helper to install the update and start Vemo again"
  for _ in $(seq 1 600); do
    relaunched=$(grep '^Relaunched' "$log" || true)
    [ -n "$relaunched" ] && break
    sleep 0.1
  done
  [ -n "$relaunched" ] && echo "The helper started Vemo again (see the Relaunched line above)."
fi

say "Cache directory $demo/cache"
ls -l "$demo/cache" | sed 's/^/  /'
record=$(ls "$demo"/cache/Vemo-update-*.exe.record 2>/dev/null | head -n 1 || true)
if [ -n "$record" ]; then
  echo "The installer ran with:"
  head -n 1 "$record" | sed 's/^/  /'
fi

outcome=$(grep '^Outcome' "$log" | tail -n 1 || true)
if [ "$app_exit" -eq 0 ] && [ -n "$record" ] && [ -n "$relaunched" ]; then
  say "SUCCESS: 2.0.3 was verified, installed by the helper, and Vemo was started again"
  exit 0
fi
say "FAILURE: the update did not complete"
echo "  ${outcome:-Vemo reported no outcome (exit code $app_exit)}"
[ -z "$record" ] && echo "  The installer never ran."
[ "$app_exit" -eq 0 ] && [ -z "$relaunched" ] && echo "  Vemo was not started again."
exit 1
