#!/usr/bin/env bash
# Makes the Wine prefix of a build folder (BUILD/wineprefix) for the Wine that scripts/arch.sh chose,
# and keeps its settings; skips what is there. Called by scripts/setup.sh.
# Usage: scripts/prefix.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
source "$here/scripts/arch.sh"

# The private Wine prefix: Windows 10, no pointer acceleration (tests measure mouse moves).
export WINEPREFIX=$build/wineprefix WINEARCH=$VT_WINEARCH WINEDEBUG=-all
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/.qelvar-ready" ]; then
  echo "setup: creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  "$VT_WINE" wineboot -i >/dev/null 2>&1 || true
  "$VT_WINE" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  "$VT_WINE" reg add 'HKCU\Control Panel\Mouse' /v MouseSpeed /d 0 /f >/dev/null 2>&1
  "$VT_WINE" reg add 'HKCU\Control Panel\Mouse' /v MouseThreshold1 /d 0 /f >/dev/null 2>&1
  "$VT_WINE" reg add 'HKCU\Control Panel\Mouse' /v MouseThreshold2 /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.qelvar-ready"
fi
# Crash handling: Wine starts the debugger named under AeDebug for an unhandled exception, and its
# default (winedbg --auto) waits for ever without a terminal. "false" starts none: the program ends
# at once with Wine's fault line ("Unhandled page fault on read access to ... at address ...") and a
# non-zero exit. Checked in the prefix's registry on every run, so older prefixes get it too.
if ! grep -q '^"Debugger"="false"' "$WINEPREFIX/system.reg" 2>/dev/null; then
  echo "setup: crashes in the Wine prefix end the program at once (no debugger)"
  "$VT_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d false /f >/dev/null 2>&1
  wineserver -w
fi

# Font faces: the tool asks for "ＭＳ　ゴシック" (ideographic space), the fonts fall back to "ＭＳ ゴシック"
# (plain space). Both resolve to IPAGothic, whatever other fonts are installed (a face with no Latin
# letters could win otherwise). Written once per prefix, also into prefixes made before this step.
if [ ! -f "$WINEPREFIX/.qelvar-fonts" ]; then
  reg_file=$WINEPREFIX/qelvar-fonts.reg
  { printf '\xff\xfe'
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ　ゴシック"="IPAGothic"\r\n"ＭＳ ゴシック"="IPAGothic"\r\n' |
      iconv -f UTF-8 -t UTF-16LE; } >"$reg_file"
  "$VT_WINE" regedit /S "Z:${reg_file//\//\\}" >/dev/null 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.qelvar-fonts"
fi
