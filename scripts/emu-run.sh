#!/usr/bin/env bash
# Runs a command in which 32-bit Linux programs run under qemu-i386 (unpacked by scripts/emu.sh into
# EMU/root): a user namespace of its own with a mount namespace holds a binfmt_misc of its own
# (Linux 6.7 or later), where qemu-i386 is registered for i386 ELF programs with flags P (the
# program's first argument is kept) and F (qemu is opened now, so it need not be visible later).
# Nothing is registered for the rest of the machine. Inside, VT_EMU_ROOT names the unpacked tree and
# QEMU_LD_PREFIX lets qemu find the i386 loader and libraries there.
# Usage: scripts/emu-run.sh EMU_FOLDER COMMAND [arguments...]
set -euo pipefail
emu=$(cd "${1:?emulation folder}" && pwd)
shift
root=$emu/root
if [ "${1:-}" = --inside ]; then
  shift
  binfmt=/proc/sys/fs/binfmt_misc
  mount -t binfmt_misc binfmt_misc "$binfmt"
  # i386 ELF executables and shared objects (e_ident class 32, little-endian; e_machine 3).
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$root"'/usr/bin/qemu-i386-binfmt-P:PF' \
    >"$binfmt/register"
  export VT_EMU_INSIDE=1 VT_EMU_ROOT=$root QEMU_LD_PREFIX=$root
  # The 32-bit GStreamer (Wine's media decoding) finds its plugins and its plugin scanner in the tree,
  # and keeps its plugin registry beside it: found through the loader prefix alone, it sees no plugins.
  gst=$root/usr/lib/i386-linux-gnu
  export GST_PLUGIN_SYSTEM_PATH=$gst/gstreamer-1.0 \
         GST_PLUGIN_SCANNER=$gst/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner \
         GST_REGISTRY=$emu/gst-registry.i686.bin
  exec "$@"
fi
if [ "${VT_EMU_INSIDE:-0}" = 1 ]; then
  exec "$@"
fi
exec unshare --user --map-root-user --mount --propagation private "$0" "$emu" --inside "$@"
