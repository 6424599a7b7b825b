#!/usr/bin/env bash
# Installs the Debian packages the build, the program, the tests and the benchmarks need (Debian 12),
# skipping apt when everything is already there. "setup.sh hardening" adds what the
# sanitizer build and the fuzz targets need (clang with its sanitizer and libFuzzer runtimes,
# and the symbolizer for readable reports); "setup.sh windows" what the Windows cross-build needs. "setup.sh --missing" only lists what is missing,
# one package a line, and installs nothing. Every name is a real package, as dpkg-query
# reports it once installed (a virtual one would make apt run every time).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev libqt6opengl6-dev qt6-serialport-dev
          libcurl4-openssl-dev libssl-dev libgtest-dev libgmock-dev libcsv-dev
          socat xvfb xauth dpkg-dev file python3-aiosmtpd openssl
          libqcustomplot-dev libqcustomplot2.1-qt6)
list_only=false
if [ "${1:-}" = --missing ]; then
  list_only=true
  shift
fi
if [ "${1:-}" = hardening ]; then
  packages+=(clang-14 libclang-rt-14-dev llvm-14)
fi
if [ "${1:-}" = windows ]; then
  # The Windows cross-build (scripts/windows.sh): mingw-w64, Wine to run what it builds, NSIS
  # for the installer, and what builds the dependencies from Debian's source packages.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 nsis dpkg-dev python3 ccache)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if $list_only; then
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
  exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
