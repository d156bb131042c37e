#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, with apt-get; quiet
# and quick when everything is already there. libclang-rt-dev holds
# libFuzzer and the sanitizer runtimes, which clang only recommends.
set -euo pipefail
packages=(
  g++-mingw-w64-x86-64-posix
  wine wine64 libwine
  libgnutls30
  cmake ninja-build googletest
  openssl python3
  clang libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
