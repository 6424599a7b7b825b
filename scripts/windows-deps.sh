#!/usr/bin/env bash
# Builds the Windows (x86_64, mingw-w64) dependencies of pliv from Debian's own source packages:
# Qt 6 base (static: Core, Gui, Widgets, Test), curl (static, TLS through Windows' Schannel and
# its certificate store), libcsv and GoogleTest, into a prefix kept in a cache outside the tree.
# Each dependency is built once and again only when its own recipe below (or the toolchain)
# changes; a run that stopped goes on from the dependency it had reached. Prints the prefix on
# its last line. "windows-deps.sh --cached" builds nothing: status 0 when everything is there,
# 2 when an archive was unpacked but lacks a dependency (a full run builds just that), 1 else.
#
# A cache without the prefix takes it from an archive of one built elsewhere by this script,
# when there is one for the same toolchain: deps-<key>.tar.xz, the prefix folder as the cache
# holds it, its stamps included. Only what its stamps lack (a recipe changed since) is built.
#   PLIV_WINDOWS_CACHE  the cache folder (default: ${XDG_CACHE_HOME:-~/.cache}/pliv-windows)
#   PLIV_WINDOWS_DEPS_ARCHIVES  folder of such archives (default: the "shared/windows-deps"
#                       folder beside this checkout, or beside the checkout it was cloned from)
#   PLIV_JOBS           parallel build jobs (default: the number of cores)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$here/packaging/windows/mingw-toolchain.cmake"
cache="${PLIV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pliv-windows}"
prefix="$cache/deps-$(sha256sum <"$toolchain" | cut -c1-12)"
work="$cache/work"
jobs="${PLIV_JOBS:-$(nproc)}"
triple=x86_64-w64-mingw32
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release)

build_qt() {
  # Graphics tablets are left out: Debian's source of Qt leaves out the tablet library's header,
  # which the Windows platform plugin needs for them. Qt 6.4's Windows platform plugin asks
  # about software OpenGL even in a Qt built without OpenGL: the question is asked only with it.
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    qt6-base-*/src/plugins/platforms/windows/qwindowswindow.cpp
  # With mingw-w64's POSIX threads a thread_local's destructor may run after the thread's
  # storage is gone; the regular expressions' stack of a thread (rarely made) is kept in a
  # thread_local without one, so threads that matched a pattern end without a crash.
  sed -i 's/^static thread_local std::unique_ptr<pcre2_jit_stack_16, PcreJitStackFree> jitStacks;$/struct JitStackOfThread { pcre2_jit_stack_16 *stack = nullptr; pcre2_jit_stack_16 *get() const { return stack; } void reset(pcre2_jit_stack_16 *s) { stack = s; } explicit operator bool() const { return stack; } };\nstatic thread_local JitStackOfThread jitStacks;/' \
    qt6-base-*/src/corelib/text/qregularexpression.cpp
  grep -q 'thread_local JitStackOfThread' qt6-base-*/src/corelib/text/qregularexpression.cpp
  cmake -S qt6-base-*/ -B qt-build "${cross[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF \
    -DFEATURE_sql_sqlite=OFF -DFEATURE_vulkan=OFF -DFEATURE_style_windowsvista=ON \
    -DFEATURE_tabletevent=OFF >qt-configure.log 2>&1 || { tail -40 qt-configure.log >&2; return 1; }
  cmake --build qt-build -j"$jobs"
  cmake --install qt-build >/dev/null
}

build_curl() {
  cmake -S curl-*/ -B curl-build "${cross[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF >curl-configure.log 2>&1 ||
    { tail -40 curl-configure.log >&2; return 1; }
  cmake --build curl-build -j"$jobs"
  cmake --install curl-build >/dev/null
}

build_libcsv() {
  # Debian's libcsv is one C file and its header.
  local src
  src="$(ls -d libcsv-*/ | head -1)"
  mkdir -p "$prefix/include" "$prefix/lib"
  $triple-gcc-posix -O2 -c "$src/libcsv.c" -I"$src" -o libcsv.o
  rm -f "$prefix/lib/libcsv.a"
  $triple-gcc-ar-posix rcs "$prefix/lib/libcsv.a" libcsv.o
  cp "$src/csv.h" "$prefix/include/"
}

build_gtest() {
  cmake -S googletest-*/ -B gtest-build "${cross[@]}" -DBUILD_SHARED_LIBS=OFF \
    >gtest-configure.log 2>&1 || { tail -40 gtest-configure.log >&2; return 1; }
  cmake --build gtest-build -j"$jobs"
  cmake --install gtest-build >/dev/null
}

dependencies=(qt curl libcsv gtest)
stamp() { echo "$prefix/.$1-$(declare -f "build_$1" | sha256sum | cut -c1-12)"; }
list_missing() {
  missing=()
  for d in "${dependencies[@]}"; do
    [ -f "$(stamp "$d")" ] || missing+=("$d")
  done
}

# Where archives of prefixes may be: the folder named, else "shared/windows-deps" beside this
# checkout or beside the one it was cloned from (a local path).
archive_folders() {
  if [ -n "${PLIV_WINDOWS_DEPS_ARCHIVES:-}" ]; then
    echo "$PLIV_WINDOWS_DEPS_ARCHIVES"
    return
  fi
  echo "$here/../shared/windows-deps"
  local origin
  origin="$(git -C "$here" config --get remote.origin.url 2>/dev/null || true)"
  case "$origin" in
    /*) echo "$origin/../shared/windows-deps" ;;
    file://*) echo "${origin#file://}/../shared/windows-deps" ;;
  esac
}

list_missing
from_archive=""
if [ ! -d "$prefix" ] || [ ${#missing[@]} -eq ${#dependencies[@]} ]; then
  while read -r folder; do
    archive="$folder/$(basename "$prefix").tar.xz"
    [ -f "$archive" ] || continue
    mkdir -p "$cache"
    rm -rf "$prefix"
    if tar -C "$cache" -xJf "$archive" && [ -d "$prefix" ]; then
      from_archive="$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")"
      echo "Windows dependencies: unpacked from $from_archive into $prefix" >&2
      break
    fi
    echo "Windows dependencies: $archive could not be unpacked; not used" >&2
    rm -rf "$prefix"
  done < <(archive_folders)
  list_missing
fi
if [ "${1:-}" = --cached ]; then
  [ ${#missing[@]} -eq 0 ] && echo "$prefix" && exit 0
  [ -n "$from_archive" ] && exit 2
  exit 1
fi
if [ ${#missing[@]} -eq 0 ]; then
  [ -n "$from_archive" ] || echo "Windows dependencies: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Source packages: apt needs deb-src lines. They are derived from the machine's own sources
# (the same archives and suites), written once beside them.
if ! apt-get source --print-uris -q libcsv >/dev/null 2>&1; then
  derived=/etc/apt/sources.list.d/pliv-deb-src.sources
  tmp="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$derived" ] || continue
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    sed -E 's/^Types:.*$/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"${tmp}.list"
    [ -s "${tmp}.list" ] && $sudo cp "${tmp}.list" /etc/apt/sources.list.d/pliv-deb-src.list
    rm -f "${tmp}.list"
  fi
  [ -s "$tmp" ] && $sudo cp "$tmp" "$derived" && $sudo chmod 644 "$derived"
  rm -f "$tmp"
  $sudo apt-get update -q
fi

mkdir -p "$work" "$prefix"
cd -P "$work" # Qt builds only in a folder named without symbolic links
if [ ! -f sources.done ]; then
  apt-get source -q --download-only qt6-base curl libcsv googletest >/dev/null
  for dsc in *.dsc; do dpkg-source -x "$dsc" >/dev/null; done
  touch sources.done
fi
export PLIV_WINDOWS_PREFIX="$prefix"
[ -z "$from_archive" ] || echo "Windows dependencies: the archive lacks ${missing[*]} (its recipe changed since): building it" >&2
for d in "${missing[@]}"; do
  echo "== $d for Windows" >&2
  rm -f "$prefix/.$d-"*
  "build_$d"
  touch "$(stamp "$d")"
done
# Builds for another toolchain are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -name 'deps-*' ! -name "$(basename "$prefix")" -exec rm -rf {} +
echo "$prefix"
