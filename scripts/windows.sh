#!/usr/bin/env bash
# Windows, from this Debian machine: builds the Windows dependencies once (scripts/windows-deps.sh,
# cached outside the tree), cross-builds build-windows/pliv.exe (static: one file) with the
# tests, runs the suite under Wine (offscreen), checks that pliv.exe answers and starts on the
# simulated meter, and makes the installer build-windows/pliv-<version>-win64.exe, which it
# installs and uninstalls under Wine.
#   PLIV_WINDOWS_CACHE  where the dependencies and Wine's prefix are kept (see windows-deps.sh)
#   PLIV_WINDOWS_ONLY_IF_CACHED=1  skip (loudly, status 0) when the dependencies are not built yet
#                                  and no archive of them is at hand (see windows-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
cache="${PLIV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pliv-windows}"
export PLIV_WINDOWS_CACHE="$cache"
cached=0
bash scripts/windows-deps.sh --cached >/dev/null || cached=$? # unpacks a shared archive when there is one
if [ "${PLIV_WINDOWS_ONLY_IF_CACHED:-0}" = 1 ] && [ "$cached" = 1 ]; then
  echo "################################################################################"
  echo "## SKIPPED: the Windows build. Its dependencies are not built on this machine"
  echo "## and no archive of them was found (they take about an hour once);"
  echo "## run 'bash scripts/windows.sh' to build them."
  echo "################################################################################"
  exit 0
fi
bash scripts/setup.sh windows
prefix="$(bash scripts/windows-deps.sh | tail -1)"
export PLIV_WINDOWS_PREFIX="$prefix"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DPLIV_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-windows

# Wine's own Windows folder, kept with the cache; no window of Wine's asks anything.
export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi

echo "== pliv.exe --version under Wine"
version="$(wine build-windows/pliv.exe --version | tr -d '\r')"
echo "$version"
[[ "$version" == "pliv "* ]] || { echo "pliv.exe --version did not answer" >&2; exit 1; }

echo "== the main window on the simulated meter, measuring, in a real window under Wine"
shots="$(mktemp -d)"
xvfb-run -a -s "-screen 0 1280x800x24" wine build-windows/tools/pliv-screenshots.exe "$(winepath -w "$shots")"
wineserver -w
ls "$shots"/*.png >/dev/null 2>&1 || { echo "pliv-screenshots.exe made no picture" >&2; exit 1; }
echo "$(ls "$shots" | wc -l) pictures of the main window"
rm -rf "$shots"

echo "== the test suite under Wine"
# The Win32 serial backend over a null-modem pair: two pseudo-terminals joined by socat,
# which Wine gives the programs as COM8 and COM9.
pair="$(mktemp -d)"
socat "pty,raw,echo=0,link=$pair/a" "pty,raw,echo=0,link=$pair/b" &
socatPid=$!
trap 'kill "$socatPid" 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$pair"' EXIT
for _ in $(seq 100); do [ -e "$pair/a" ] && [ -e "$pair/b" ] && break; sleep 0.1; done
ln -sfn "$(readlink -f "$pair/a")" "$WINEPREFIX/dosdevices/com8"
ln -sfn "$(readlink -f "$pair/b")" "$WINEPREFIX/dosdevices/com9"
export QT_QPA_PLATFORM=offscreen PLIV_TEST_SERIAL_PAIR=COM8,COM9
# One Wine server for the whole suite, with Wine's own services up before the first test:
# test programs that start together would otherwise race to start them.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true
ctest --test-dir build-windows --output-on-failure -j2
wineserver -k || true
kill "$socatPid" 2>/dev/null || true
rm -f "$WINEPREFIX/dosdevices/com8" "$WINEPREFIX/dosdevices/com9"

echo "== the installer"
(cd build-windows && cpack -G NSIS >/dev/null)
installer="$(ls build-windows/pliv-*-win64.exe | head -1)"
echo "$installer"
target='C:\pliv-check'
unixTarget="$(winepath -u "$target" 2>/dev/null)"
rm -rf "$unixTarget"
wine "$installer" /S "/D=$target"
wineserver -w
for f in bin/pliv.exe LICENSE.txt README.md examples Uninstall.exe; do
  [ -e "$unixTarget/$f" ] || { echo "the installer did not install $f" >&2; exit 1; }
done
[ "$(wine "$unixTarget/bin/pliv.exe" --version | tr -d '\r')" = "$version" ] ||
  { echo "the installed pliv.exe does not answer" >&2; exit 1; }
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/PLIV system control"
[ -f "$menu/PLIV system control.lnk" ] || { echo "the installer made no Start-menu entry" >&2; exit 1; }
wine "$unixTarget/Uninstall.exe" /S "_?=$target"
wineserver -w
[ ! -e "$menu" ] || { echo "the uninstaller left the Start-menu entry" >&2; exit 1; }
rm -f "$unixTarget/Uninstall.exe"
if [ -e "$unixTarget/bin/pliv.exe" ] || [ -n "$(ls -A "$unixTarget" 2>/dev/null)" ]; then
  echo "the uninstaller left files in $target" >&2
  exit 1
fi
rmdir "$unixTarget" 2>/dev/null || true
echo "Windows: build-windows/pliv.exe and $installer are ready; the suite passed under Wine."
