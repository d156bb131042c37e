#!/usr/bin/env bash
# start WINE_RUN [WARMUP_EXE]: boot the build tree's prefix and keep one
#        wineserver for the test run (each program then starts in tens of
#        milliseconds instead of seconds);
# stop WINE_RUN: end that wineserver and everything running in the prefix.
set -euo pipefail
action=$1
wine_run=$2
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$wine_run")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
case "$action" in
  start)
    # Boots the prefix when it is new (wine-run does that under a lock).
    "$wine_run" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    # A server left lingering by the last program would refuse -p.
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || wineserver -k || true
    wineserver -p </dev/null >/dev/null 2>&1
    # Load-bearing: the first program of a server session starts Wine's
    # services, which live as long as the server. Started here, they hold
    # /dev/null; started by a test, they would hold CTest's output pipe and
    # CTest would wait for them until the test timed out.
    "$wine_run" cmd /c exit 0 </dev/null >/dev/null 2>&1
    # Likewise Wine's desktop process, which the first window of a session
    # starts and which must outlive every test: a holder keeps a window open
    # until the wineserver is ended.
    # Waits for it, so that a stop right after cannot race its start.
    if [ -n "${3:-}" ]; then
      ready="$prefix.desktop-held"
      rm -f "$ready"
      nohup "$wine_run" "$3" hold "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
      for _ in $(seq 300); do
        [ -e "$ready" ] && break
        sleep 0.1
      done
      [ -e "$ready" ] || { echo "the desktop holder did not start" >&2; exit 1; }
    fi
    ;;
  stop)
    wineserver -k || true
    ;;
esac
