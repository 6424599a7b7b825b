#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it: its file list, that its
# dependencies are the runtime packages the program links and no build-only package, the udev
# rule's match, and that the program unpacked from it starts ("pliv --version").
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/pliv_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no pliv_*.deb was made"
echo "package: $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/pliv /usr/share/applications/pliv.desktop \
         /usr/share/icons/hicolor/scalable/apps/pliv.svg \
         /usr/share/icons/hicolor/16x16/apps/pliv.png /usr/share/icons/hicolor/48x48/apps/pliv.png \
         /usr/share/icons/hicolor/256x256/apps/pliv.png \
         /usr/lib/udev/rules.d/70-pliv-ftdi.rules /usr/share/doc/pliv/copyright \
         /usr/share/doc/pliv/examples/logger_example.csv /usr/share/doc/pliv/examples/unattended.conf \
         /usr/share/doc/pliv/README.md /usr/bin/pliv-unattended /usr/lib/systemd/user/pliv.service \
         /usr/share/pliv/pliv-autostart.desktop; do
  grep -qxF "$f" <<<"$files" || fail "the package lacks $f"
done
stray=$(grep -vE '^/usr/(bin|share/(applications|icons|doc/pliv|pliv)|lib/(udev|systemd/user))(/|$)' <<<"$files" | grep -v '/$' || true)
[ -z "$stray" ] || fail "files outside the expected places: $stray"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for p in libqt6widgets6 libqt6serialport6 libcsv3 libcurl4; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p"
done
if grep -qE -- '-dev( |,|$)|(^|, )(cmake|ninja-build|g\+\+|clang[^,]*|pkg-config)( |,|$)' <<<"$depends"; then
  fail "Depends names a build-only package"
fi

dpkg-deb -x "$deb" "$work/root"
rule="$work/root/usr/lib/udev/rules.d/70-pliv-ftdi.rules"
grep -E '^SUBSYSTEM=="usb".*ATTR\{idVendor\}=="0403".*TAG\+="uaccess"' "$rule" >/dev/null ||
  fail "the udev rule does not give FTDI USB devices (vendor 0403) to the seat's user"
grep -E '^SUBSYSTEM=="tty".*ATTRS\{idVendor\}=="0403".*TAG\+="uaccess"' "$rule" >/dev/null ||
  fail "the udev rule does not give FTDI serial ports (vendor 0403) to the seat's user"
grep -E '^(Exec=pliv|Icon=pliv|Categories=.*Science)' "$work/root/usr/share/applications/pliv.desktop" | wc -l |
  grep -qx 3 || fail "the desktop entry lacks Exec, Icon or the Science category"

# The unattended start: enabled by no one until a user chooses it, restarted after a failure
# only (an operator's Quit stays), and the script's options reach pliv word for word.
unit="$work/root/usr/lib/systemd/user/pliv.service"
grep -qx 'ExecStart=/usr/bin/pliv-unattended' "$unit" || fail "the user unit does not start pliv-unattended"
grep -qx 'Restart=on-failure' "$unit" || fail "the user unit is not restarted on failure (only)"
grep -qx 'WantedBy=graphical-session.target' "$unit" || fail "the user unit is not part of the graphical session"
if dpkg-deb -c "$deb" | grep -qE '/(etc/xdg/autostart|etc/systemd|lib/systemd/user/[^ ]*\.wants)/'; then
  fail "the package starts pliv for every user"
fi
if command -v systemd-analyze >/dev/null 2>&1; then
  # systemd's own reading of the unit, with the script where the package was unpacked.
  mkdir -p "$work/units" "$work/runtime" && chmod 700 "$work/runtime"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$work/root/usr/bin/|" "$unit" >"$work/units/pliv.service"
  if ! verdict=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$work/units/pliv.service" 2>&1); then
    grep -q 'Failed to initialize manager' <<<"$verdict" && echo "systemd-analyze could not run here: unit not verified" ||
      fail "systemd-analyze verify: $verdict"
  fi
fi
grep -qx 'Exec=pliv-unattended' "$work/root/usr/share/pliv/pliv-autostart.desktop" ||
  fail "the autostart entry does not start pliv-unattended"
[ -x "$work/root/usr/bin/pliv-unattended" ] || fail "pliv-unattended is not executable"
mkdir -p "$work/home/config/pliv" "$work/home/fake-bin" "$work/home/my logs"
printf '#!/bin/sh\npwd\nfor a; do echo "[$a]"; done\n' >"$work/home/fake-bin/pliv"
chmod +x "$work/home/fake-bin/pliv"
cat >"$work/home/config/pliv/unattended.conf" <<CONF
PLIV_OPTIONS='--logger "$work/home/my logs/logger.csv" --programme p.csv'
PLIV_FOLDER="$work/home/my logs"
CONF
got=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" PATH="$work/home/fake-bin:$PATH" \
      "$work/root/usr/bin/pliv-unattended")
want=$(printf '%s\n' "$work/home/my logs" "[--logger]" "[$work/home/my logs/logger.csv]" "[--programme]" "[p.csv]")
[ "$got" = "$want" ] || fail "pliv-unattended passed: $got"

version=$("$work/root/usr/bin/pliv" --version) || fail "the unpacked pliv --version failed"
echo "unpacked: $version"
grep -qE '^pliv [0-9]+\.[0-9]+\.[0-9]+$' <<<"$version" || fail "unexpected version text: $version"
echo "check-package: ok"
