#!/usr/bin/env bash
# Installs what building and testing need and is missing; skips what is there.
# Usage: scripts/setup.sh [build folder]   (the Wine prefix goes into the build folder)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}

source "$here/scripts/arch.sh"
packages=(cmake make ninja-build g++ g++-mingw-w64-i686-posix mingw-w64-i686-dev g++-mingw-w64-x86-64-posix
          mingw-w64-x86-64-dev libz-mingw-w64-dev googletest ccache wine xvfb xauth fonts-wine fonts-ipafont-gothic)
# A Latin face the font tests rely on: the face Wine puts in place of a missing one there.
packages+=(fonts-dejavu-core)
# The misc-fixed 8x16 face the built-in font is drawn from at build time.
packages+=(xfonts-base)
# Making the sound and movie tests' files.
packages+=(sox vorbis-tools opus-tools lame ffmpeg)
if [ "$VT_ARCH" = i686 ]; then
  packages+=(wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386)
else
  packages+=(wine64 libgl1 libglx-mesa0 libgl1-mesa-dri)
fi
# The system's DirectShow parsers (the WAVE parser among them) stand on GStreamer under Wine.
if [ "$VT_ARCH" = i686 ]; then
  packages+=(gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386)
else
  packages+=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$here/scripts/prefix.sh" "$build"

# The product is the 32-bit build (BUILD-i686). Where this machine's kernel runs no 32-bit code and
# VT_EMULATE=1 is set (scripts/test.sh sets it unless given VT_EMULATE=0), its tests run under
# user-mode emulation: qemu-i386 and Debian's i386 Wine unpacked privately into
# BUILD-i686/emu (scripts/emu.sh), registered only inside the test run's own user namespace
# (scripts/emu-run.sh), with a win32 prefix in BUILD-i686/wineprefix. Where that cannot work (no
# user namespaces, a kernel before 6.7, no package archive), the tests run as the 64-bit build.
if [ "$VT_ARCH" = x86_64 ] && [ "${VT_EMULATE:-0}" = 1 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  product=${build}-i686
  emu=$product/emu
  mkdir -p "$emu"
  rm -f "$emu/.vt-ready"
  if ! "$here/scripts/emu.sh" "$emu"; then
    echo "setup: the 32-bit emulation's packages could not be fetched: the tests run as the 64-bit build"
  elif ! probe=$("$here/scripts/emu-run.sh" "$emu" "$emu/root/usr/lib/wine/wine" --version 2>&1); then
    echo "setup: this machine cannot register qemu-i386 in a user namespace of its own (Linux 6.7 or later" \
         "with user namespaces is needed): the tests run as the 64-bit build (${probe##*$'\n'})"
  else
    echo "setup: 32-bit programs run under $emu/root/usr/bin/qemu-i386, registered with binfmt_misc" \
         "(flags P F) inside the test run's own user namespace only; 32-bit Wine: $probe"
    VT_ARCH=i686 "$here/scripts/emu-run.sh" "$emu" "$here/scripts/prefix.sh" "$product"
    touch "$emu/.vt-ready"
  fi
fi
