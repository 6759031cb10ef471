#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing. Debian packages; 32-bit
# Wine needs the i386 architecture. Runs as root or through sudo.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

for pair in \
    cmake:cmake ninja:ninja-build g++:g++ clang++:clang python3:python3 \
    i686-w64-mingw32-g++:g++-mingw-w64-i686 wine:wine xvfb-run:xvfb xdotool:xdotool \
    import:imagemagick zip:zip unzip:unzip 7z:p7zip-full bsdtar:libarchive-tools \
    osslsigncode:osslsigncode openssl:openssl wixl:wixl msiinfo:msitools \
    xwininfo:x11-utils; do
    have_cmd "${pair%%:*}" || need+=("${pair#*:}")
done
# g++-multilib and the i386 libdeflate: the benchmark of the Inflater built as the stub is.
# liblzma-dev: the yardstick of the LZMA decoder's tests, fuzz target and benchmark.
# libz-mingw-w64-dev: zlib for kestro-seal.exe (the same version as zlib1g-dev).
for pkg in zlib1g-dev libdeflate-dev libgtest-dev libbenchmark-dev libclang-rt-14-dev locales wine32:i386 \
    g++-multilib libdeflate0:i386 liblzma-dev libz-mingw-w64-dev; do
    have_pkg "$pkg" || need+=("$pkg")
done

if [ ${#need[@]} -eq 0 ]; then exit 0; fi
echo "installing: ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
