#!/bin/bash
# Peak memory of the host build extracting one deflated entry of 4 GiB + 1 MiB of zeros
# (ZIP64 sizes): "figure rss-zip64-5GiB-MiB X", X the peak resident set in MiB. It must stay
# flat, as it is for entries up to 1 GiB. The archive and the extracted file are made and
# removed here; the work folder is build/xbench/zip64. Then the builder's peak memory sealing
# a folder that holds the same zeros as one sparse file: "figure rss-seal-folder-4GiB-MiB X"
# (a file that size is read and packed in pieces: it must stay flat too).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=build/bin
WORK=build/xbench/zip64
rm -rf "$WORK"
mkdir -p "$WORK/out"
trap 'rm -rf "$WORK"' EXIT
python3 -c "import sys; sys.path.insert(0, 'tests'); import bigzip; \
bigzip.zeros_zip64('$WORK/big.zip', (4 << 30) + (1 << 20))"
"$BIN/kestro-seal" --force --quiet --folder "Z:$(realpath "$WORK/out" | tr / '\\')" \
    -o "$WORK/big.exe" "$WORK/big.zip" --stub "$BIN/kestro-sfx.exe" >/dev/null
peak=$( { /usr/bin/time -f '%M' "$BIN/kestro-sfx-host" --actions click:1 "$WORK/big.exe" \
    2>&1 >/dev/null; } | tail -1)
[ "$(stat -c %s "$WORK/out/zeros.bin")" = $(((4 << 30) + (1 << 20))) ] || { echo "zip64: wrong size" >&2; exit 1; }
echo "figure rss-zip64-5GiB-MiB $(awk "BEGIN { printf \"%.1f\", $peak / 1024 }")"

mkdir -p "$WORK/folder"
truncate -s $(((4 << 30) + (1 << 20))) "$WORK/folder/zeros.bin"
seal_peak=$( { /usr/bin/time -f '%M' "$BIN/kestro-seal" --force --quiet -o "$WORK/folder.exe" \
    "$WORK/folder" --stub "$BIN/kestro-sfx.exe" 2>&1 >/dev/null; } | tail -1)
echo "figure rss-seal-folder-4GiB-MiB $(awk "BEGIN { printf \"%.1f\", $seal_peak / 1024 }")"
