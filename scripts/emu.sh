#!/usr/bin/env bash
# The 32-bit Wine for machines whose kernel runs no 32-bit code: qemu-i386 (user-mode emulation, from
# the release's backports: the main release's qemu 7.2 ignores the exact-address mappings Wine asks
# for) and Debian's i386 Wine with the i386 Mesa and GStreamer packages, fetched with a private apt
# state and unpacked into EMU/root, never installed: the machine's own Wine and packages stay as they
# are. What is unpacked already is skipped.
# Usage: scripts/emu.sh EMU_FOLDER
# Prints what it fetched; exits non-zero when the packages cannot be had.
set -euo pipefail
emu=$(mkdir -p "${1:?emulation folder}" && cd "$1" && pwd)
root=$emu/root
i386_packages=(wine32 libgl1 libglx-mesa0 libgl1-mesa-dri gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
stamp_text="qemu-user backports; ${i386_packages[*]}"

if [ -f "$root/.vt-unpacked" ] && [ "$(cat "$root/.vt-unpacked")" = "$stamp_text" ]; then
  exit 0
fi

# The machine's Debian archive and release (plain deb.debian.org where nothing else is named).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=$(grep -rhoE '(URIs:|deb) +https?://[^ ]*/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
         head -n1 | awk '{print $2}') || true
mirror=${mirror:-http://deb.debian.org/debian}
security=$(grep -rhoE '(URIs:|deb) +https?://[^ ]*/debian-security/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
           head -n1 | awk '{print $2}') || true
security=${security:-http://deb.debian.org/debian-security}

apt_dir=$emu/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: >"$apt_dir/status"
cat >"$apt_dir/sources.list" <<SOURCES
deb $mirror $codename main
deb $mirror $codename-updates main
deb $security $codename-security main
deb $mirror $codename-backports main
SOURCES
# A private apt: its own source list, package lists, download folder and an empty package status
# (so that the i386 packages come with every library they need, whatever the machine has).
apt_options=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=/nonexistent
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o Dir::State::status="$apt_dir/status" -o Debug::NoLocking=1 -o APT::Sandbox::User=root
             -o APT::Architectures::=amd64 -o APT::Architectures::=i386)
echo "emu: fetching the package lists of $mirror $codename (main, updates, security, backports) into $apt_dir"
apt-get "${apt_options[@]}" -o APT::Architecture=amd64 update -q >"$apt_dir/update.log" 2>&1 ||
  { tail -n 20 "$apt_dir/update.log" >&2; exit 1; }
debs=$apt_dir/cache/archives
(cd "$debs" && apt-get "${apt_options[@]}" -o APT::Architecture=amd64 download -q "qemu-user/$codename-backports" \
   >"$apt_dir/download.log" 2>&1) || { tail -n 20 "$apt_dir/download.log" >&2; exit 1; }
apt-get "${apt_options[@]}" -o APT::Architecture=i386 -o APT::Architectures=i386 install -y -q --download-only \
  --no-install-recommends "${i386_packages[@]}" >>"$apt_dir/download.log" 2>&1 ||
  { tail -n 20 "$apt_dir/download.log" >&2; exit 1; }
qemu_deb=$(ls "$debs"/qemu-user_*_amd64.deb)
qemu_version=$(dpkg-deb -f "$qemu_deb" Version)
case "$qemu_version" in
  *:[0-9].*|[0-9].*) echo "emu: qemu-user $qemu_version is too old (10 or later is needed)" >&2; exit 1 ;;
esac

wine_version=$(dpkg-deb -f "$(ls "$debs"/wine32_*_i386.deb)" Version)
rm -rf "$root"
mkdir -p "$root"
count=0
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$root"
  count=$((count + 1))
done
# zlib1.dll beside Wine's own DLLs, marked as one of them ("Wine builtin DLL" in the DOS stub at 0x40):
# the package's set-up script does that when installed; an unpacked tree has none, and user32.dll
# does not load without it.
zlib=$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
cp "$root/usr/i686-w64-mingw32/lib/zlib1.dll" "$zlib"
{ printf 'Wine builtin DLL'; head -c 16 /dev/zero; } | dd of="$zlib" bs=1 seek=64 conv=notrunc status=none
# The i386 loader's library cache of the unpacked tree (without it Wine finds no FreeType).
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
ldconfig -r "$root"
# qemu looks up every absolute path in the unpacked tree first, and takes the machine's own where the
# tree has none (a file made anew too): the tree's own fonts folder (DejaVu alone) would hide the
# machine's fonts (IPAGothic among them), and the i386 fontconfig would write its caches into the
# machine's cache folder. Its caches go into the tree, named by their full path.
rm -rf "$root/usr/share/fonts"
mkdir -p "$root/var/cache/fontconfig"
sed -i "s|<cachedir>/var/cache/fontconfig</cachedir>|<cachedir>$root/var/cache/fontconfig</cachedir>|" \
  "$root/etc/fonts/fonts.conf"
# The name qemu is registered under: a name ending in -binfmt-P tells Debian's qemu that the kernel
# hands it the program's original first argument (binfmt_misc flag P).
ln -sf qemu-i386 "$root/usr/bin/qemu-i386-binfmt-P"
rm -f "$debs"/*.deb
echo "emu: unpacked qemu-user $qemu_version (amd64) and $((count - 1)) i386 packages for ${i386_packages[*]}" \
     "(wine32 $wine_version) into $root"
echo "$stamp_text" >"$root/.vt-unpacked"
