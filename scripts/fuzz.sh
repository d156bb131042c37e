#!/usr/bin/env bash
# Fuzzes the pure parsers (manifest, version rule, hexadecimal and decimal
# fields) natively with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, for a bounded time.
#
#   1. Installs what is missing (scripts/setup.sh: clang, its sanitizer
#      runtimes and the rest of the project's packages).
#   2. Builds one binary per target into build-fuzz/ from fuzz/*.cpp and the
#      verification sources, for VEMO_UPDATE_HOST (environment) or else the
#      default host of cmake/BuildConstants.cmake.
#   3. Copies tests/fuzz-corpus/<target>/ into build-fuzz/corpus/<target>/
#      (inputs found by earlier runs stay there; the repository is never
#      written) and runs every target at once for FUZZ_SECONDS (default 25).
#
# Exits 0 when every target ran its time without a finding. Exits non-zero
# when a package cannot be installed, a target does not build, or any target
# finds a crash, a sanitizer report, a timeout, an out-of-memory or a broken
# property; the input is then in build-fuzz/findings/ and the target's log in
# build-fuzz/logs/. Replay one with: build-fuzz/<target> <finding file>.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-fuzz
seconds=${FUZZ_SECONDS:-25}
targets=(parse_manifest version_order decode_hex parse_decimal)

"$root/scripts/setup.sh"

default_host=$(sed -n 's/^set(VEMO_UPDATE_HOST "\([^"]*\)".*/\1/p' "$root/cmake/BuildConstants.cmake")
host=${VEMO_UPDATE_HOST:-$default_host}
if ! [[ $host =~ ^[a-z0-9.-]+$ ]]; then
  echo "fuzz.sh: update host '$host' is not a lower-case host name" >&2
  exit 2
fi

mkdir -p "$out/corpus" "$out/findings" "$out/logs"

pids=()
for t in "${targets[@]}"; do
  clang++ -std=c++20 -g -O1 -Wall -Wextra -Wpedantic -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root" -DVEMO_UPDATE_HOST="\"$host\"" \
    "$root/fuzz/$t.cpp" "$root/verification/manifest.cpp" "$root/verification/version.cpp" \
    -o "$out/$t" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

# The seeds spell the default host; under another host they would all be
# near-misses, so rewrite them (the host is plain [a-z0-9.-], safe for sed).
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  cp "$root/tests/fuzz-corpus/$t/"* "$out/corpus/$t/"
  if [ "$host" != updates.vemo.example ]; then
    LC_ALL=C sed -i "s/updates\.vemo\.example/$host/g" "$out/corpus/$t/"*
  fi
done

# Tokens the mutator could hardly guess byte by byte.
printf '"vemo-update-v1\\x0A"\n"https://%s/Vemo-"\n"-win64-setup.exe\\x0A"\n"65536"\n"268435456"\n"1900800"\n"18446744073709551615"\n' \
  "$host" >"$out/parse_manifest.dict"

declare -A max_len=([parse_manifest]=4200 [version_order]=128 [decode_hex]=512 [parse_decimal]=48)
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
declare -A runs=()
for t in "${targets[@]}"; do
  dict=()
  [ -f "$out/$t.dict" ] && dict=(-dict="$out/$t.dict")
  "$out/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "${dict[@]}" "$out/corpus/$t" >"$out/logs/$t.log" 2>&1 &
  runs[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${runs[$t]}"; then
    echo "$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$') inputs, no finding"
  else
    failed=1
    echo "$t: FAILED, see $out/logs/$t.log and $out/findings/" >&2
    tail -n 40 "$out/logs/$t.log" >&2
  fi
done
exit $failed
