#!/usr/bin/env bash
# Benchmarks, one section per area, printed as one table that ends in "ratio NAME X" lines and
# "figure NAME X" lines (counts and sizes, lower is better)
# (the codec ratios are throughput, ours over theirs, higher is faster; the extraction ratios
# are wall time, ours over theirs, lower is faster). Sections build what they need in build/host.
set -euo pipefail
cd "$(dirname "$0")/.."
HOST=build/host
BIN=build/bin
RATIOS=()
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

cmake -G Ninja -Wno-dev -S . -B "$HOST" -DCMAKE_BUILD_TYPE=Release >/dev/null

# --- Section: codec (Inflater and CRC-32 against zlib and libdeflate) -----------------------
section_codec() {
    scripts/make-corpus.sh >/dev/null
    cmake --build "$HOST" -j2 --target bench_codec >/dev/null
    local out
    out=$("$BIN/bench_codec" build/corpus "${KESTRO_BENCH_REPS:-3}")
    echo "== codec: MB/s of output (inflate, in memory, best of ${KESTRO_BENCH_REPS:-3}) =="
    printf '%-12s %-6s %10s %10s %10s %11s %9s %9s\n' kind level ours zlib libdeflate "ours-entry" "vs zlib" "vs libdefl"
    local entry tag kind level size ours zlib ld
    while read -r tag kind level size ours zlib ld; do
        case "$tag" in
        inflate)
            entry=$(awk -v k="$kind" -v l="$level" '$1=="entry" && $2==k && $3==l {print $5}' <<<"$out")
            printf '%-12s %-6s %10s %10s %10s %11s %9s %9s\n' "$kind" "L$level" "$ours" "$zlib" "$ld" "$entry" \
                "$(div "$ours" "$zlib")" "$(div "$ours" "$ld")" ;;
        esac
    done <<<"$out"
    local bytes iours izlib ild ientry crc table zlib ld pieces folding
    read -r _ bytes iours izlib ild ientry < <(grep '^inflate-total' <<<"$out")
    printf '%-12s %-6s %10s %10s %10s %11s %9s %9s\n' "all" "" "$iours" "$izlib" "$ild" "$ientry" \
        "$(div "$iours" "$izlib")" "$(div "$iours" "$ild")"
    echo "(ours-entry: as an entry is extracted, 2048-byte chunks in, CRC-32 and a write per 2048 bytes out)"
    read -r _ bytes crc table zlib ld pieces folding < <(grep '^crc32-total' <<<"$out")
    echo
    echo "== codec: CRC-32, MB/s over $(awk -v b="$bytes" 'BEGIN { printf "%d", b / 1e6 }') MB =="
    printf '%-26s %10s\n' "ours$([ "$folding" = 1 ] && echo ' (folding)')" "$crc" "ours, table path" "$table" \
        "ours, 2048-byte pieces" "$pieces" "zlib crc32()" "$zlib" "libdeflate_crc32()" "$ld"
    RATIOS+=("ratio inflate/zlib $(div "$iours" "$izlib")")
    RATIOS+=("ratio inflate/libdeflate $(div "$iours" "$ild")")
    RATIOS+=("ratio crc32/zlib $(div "$crc" "$zlib")")
    RATIOS+=("ratio crc32/libdeflate $(div "$crc" "$ld")")
}

# --- Section: extract (whole-archive extraction against unzip, 7z and bsdtar; memory) ------
section_extract() {
    local out line
    out=$(scripts/bench-extract.sh)
    while IFS= read -r line; do
        case "$line" in
        "ratio "*) RATIOS+=("$line") ;;
        *) printf '%s\n' "$line" ;;
        esac
    done <<<"$out"
}

# --- Section: the stub (its Inflater against the ceiling, its Wine server requests, its size)
# ratio inflate-stub/ceiling: the Inflater built for i686 with the stub's flags, as an entry is
# extracted, over libdeflate's output taken through the same window, pieces and CRC-32 (the
# most this design allows); inflate-host/ceiling the same for the host build. Processor time,
# both sides in one run. figure wine-requests/file and /block: round trips of the real stub to
# the Wine server per extracted file and per 2048-byte output block, from the server's trace.
section_stub() {
    scripts/make-corpus.sh >/dev/null
    cmake --build "$HOST" -j2 --target bench_ceiling >/dev/null
    cmake --build "$HOST" -j2 --target bench_ceiling_i686 >/dev/null 2>&1 || true
    local line ours ceiling ratio
    echo "== stub: the Inflater as an entry against its ceiling (MB/s, processor time) =="
    for build in i686 host; do
        local program="$BIN/bench_ceiling"
        [ "$build" = i686 ] && program="$BIN/bench_ceiling_i686"
        if [ ! -x "$program" ]; then
            echo "$build: skipped, no $program (g++-multilib and the i386 libdeflate build it)"
            continue
        fi
        read -r _ _ ours ceiling ratio < <("$program" build/corpus "${KESTRO_BENCH_REPS:-3}")
        printf '%-6s ours %8s  ceiling %8s\n' "$build" "$ours" "$ceiling"
        [ "$build" = i686 ] && RATIOS+=("ratio inflate-stub/ceiling $ratio")
        [ "$build" = host ] && RATIOS+=("ratio inflate-host/ceiling $ratio")
    done
    if [ ! -f "$BIN/kestro-sfx.exe" ]; then
        echo "== stub: no $BIN/kestro-sfx.exe (make stub) =="
        return
    fi
    RATIOS+=("figure stub-bytes $(stat -c %s "$BIN/kestro-sfx.exe")")
    if [ "${KESTRO_BENCH_WINE:-1}" != 0 ] && command -v wine >/dev/null && command -v xvfb-run >/dev/null; then
        cmake --build "$HOST" -j2 --target kestro-seal >/dev/null
        echo "== stub: Wine server requests of the real stub =="
        while IFS= read -r line; do
            case "$line" in
            "figure "*) RATIOS+=("$line") ;;
            *) printf '%s\n' "$line" ;;
            esac
        done < <(python3 bench/extract/wine_requests.py "$BIN" build/xbench/wine-requests)
    fi
}

# --- Sections of other areas go here, each adding to RATIOS -------------------------------

# --- Section: big payloads. figure rss-zip64-5GiB-MiB: peak memory (MiB) of the host build
# on one deflated entry of 4 GiB + 1 MiB (ZIP64); figure rss-seal-folder-4GiB-MiB: the
# builder's, sealing a folder that holds such a file; scripts/bench-zip64.sh runs it alone.
section_zip64() {
    cmake --build "$HOST" -j2 --target kestro-sfx-host kestro-seal >/dev/null
    if [ ! -f "$BIN/kestro-sfx.exe" ]; then
        echo "== zip64: skipped, no stub in $BIN (make stub) =="
        return
    fi
    local line
    echo "== zip64: peak memory on an entry of 4 GiB + 1 MiB =="
    line=$(scripts/bench-zip64.sh)
    printf '%s\n' "$line"
    while read -r figure; do RATIOS+=("$figure"); done <<< "$line"
}

# --- Section: the peer (the real stub against UnZipSFX 6.0 under Wine, same archive bytes) -
# Processor time of the Wine process and the wineserver, the two programs taking turns,
# median of the per-repetition ratios, ours over the peer's (lower is faster):
# ratio wine-cpu-{small,tree,deflate,stored}/unzipsfx and ratio wine-start/unzipsfx (a
# one-file archive, the whole run). KESTRO_BENCH_PEER=0 leaves it out; KESTRO_BENCH_PEER_REPS
# repetitions (3), KESTRO_BENCH_PEER_MB the large file (100 MiB).
section_peer() {
    local peer=../shared/peers/unzipsfx-6.0/unzipsfx.exe
    if [ "${KESTRO_BENCH_PEER:-1}" = 0 ] || [ "${KESTRO_BENCH_WINE:-1}" = 0 ]; then return; fi
    if [ ! -f "$peer" ] || [ ! -f "$BIN/kestro-sfx.exe" ] || ! command -v wine >/dev/null ||
        ! command -v xvfb-run >/dev/null; then
        echo "== peer: skipped (needs $peer, $BIN/kestro-sfx.exe, wine and xvfb-run) =="
        return
    fi
    cmake --build "$HOST" -j2 --target kestro-seal >/dev/null
    local line
    while IFS= read -r line; do
        case "$line" in
        "ratio "*) RATIOS+=("$line") ;;
        *) printf '%s\n' "$line" ;;
        esac
    done < <(python3 bench/extract/wine_peer.py "$BIN" "$peer" build/xbench/peer "${KESTRO_BENCH_PEER_REPS:-3}")
    rm -rf build/xbench/peer/*.zip build/xbench/peer/*.exe
}

# --- Section: archive shapes (many small files, stored, deflated; against Info-ZIP unzip) ---
section_shapes() {
    cmake --build "$HOST" -j2 --target kestro-sfx-host kestro-seal >/dev/null
    if [ ! -f "$BIN/kestro-sfx.exe" ]; then
        echo "== extract: skipped, no stub in $BIN (make stub) =="
        return
    fi
    local out
    out=$(python3 bench/extract/extract_bench.py "$BIN" "${KESTRO_BENCH_REPS:-3}")
    grep -v '^ratio ' <<<"$out"
    while read -r line; do RATIOS+=("$line"); done < <(grep '^ratio ' <<<"$out")
}

# --- Section: seal (a folder sealed by kestro-seal against 7-Zip's strongest Deflate zip) ---
# The corpus folder zipped by the builder itself (libdeflate, strongest level) and by
# `7z a -tzip -mx=9`; archive bytes (the sealed file's archive stretch) and wall time, ours
# over 7-Zip's (lower is better). KESTRO_BENCH_SEAL=0 leaves it out.
section_seal() {
    if [ "${KESTRO_BENCH_SEAL:-1}" = 0 ]; then return; fi
    scripts/make-corpus.sh >/dev/null
    cmake --build "$HOST" -j2 --target kestro-seal >/dev/null
    if [ ! -f "$BIN/kestro-sfx.exe" ]; then
        echo "== seal: skipped, no stub in $BIN (make stub) =="
        return
    fi
    local work=build/sealbench t0 t1 t2 ours theirs ours_time theirs_time
    rm -rf "$work" && mkdir -p "$work"
    t0=$(date +%s.%N)
    "$BIN/kestro-seal" --quiet --force --stub "$BIN/kestro-sfx.exe" -o "$work/corpus.exe" build/corpus
    t1=$(date +%s.%N)
    (cd build/corpus && 7z a -tzip -mx=9 -bd "$OLDPWD/$work/corpus-7z.zip" . >/dev/null)
    t2=$(date +%s.%N)
    # Archive bytes of the sealed file: from ArchiveOffset to the end of the end record.
    ours=$(python3 - "$work/corpus.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"JOV\x01sfx\x02")
archive, _, end = struct.unpack_from("<III", data, at + 12)
print(end + 22 + struct.unpack_from("<H", data, end + 20)[0] - archive)
PY
)
    theirs=$(stat -c %s "$work/corpus-7z.zip")
    ours_time=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    theirs_time=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.2f", b - a }')
    echo "== seal: the corpus folder zipped, archive bytes and seconds =="
    printf '%-28s %14s %10s\n' tool bytes seconds \
        "kestro-seal (libdeflate 12)" "$ours" "$ours_time" "7z a -tzip -mx=9" "$theirs" "$theirs_time"
    RATIOS+=("ratio sealed-size/7z-mx9 $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.4f", a / b }')")
    RATIOS+=("ratio seal-time/7z-mx9 $(div "$ours_time" "$theirs_time")")
    rm -rf "$work"
}

# --- Section: lzma (a folder of programs and text sealed with --method lzma) ---------------
# The first KESTRO_BENCH_LZMA_MB megabytes (32 by default) of the corpus's text files and as
# many of its binaries, under their own paths: what installers mostly hold (already-compressed
# files gain nothing). Sealed by kestro-seal --method lzma, and zipped by 7-Zip at its
# strongest Deflate and at its strongest LZMA; archive bytes, ours over theirs (lower is
# smaller). ratio lzma-decode/liblzma: bench_lzma, the decoder as an entry against liblzma's
# raw decoder, processor time (higher is faster). KESTRO_BENCH_LZMA=0 leaves it out.
section_lzma() {
    if [ "${KESTRO_BENCH_LZMA:-1}" = 0 ]; then return; fi
    scripts/make-corpus.sh >/dev/null
    cmake --build "$HOST" -j2 --target kestro-seal bench_lzma >/dev/null
    if [ ! -f "$BIN/kestro-sfx.exe" ]; then
        echo "== lzma: skipped, no stub in $BIN (make stub) =="
        return
    fi
    local work=build/lzmabench mb=${KESTRO_BENCH_LZMA_MB:-32} kind ours deflate lzma t0 t1
    rm -rf "$work" && mkdir -p "$work/tree"
    for kind in text binary; do
        while IFS= read -r -d '' file; do cp --parents "$file" "$work/tree/"; done < <(
            xargs -d '\n' stat -c '%s %n' < build/corpus/$kind.list |
                awk -v budget=$((mb * 1000000)) 'budget > 0 { budget -= $1; sub(/^[0-9]+ /, ""); printf "%s%c", $0, 0 }')
    done
    t0=$(date +%s.%N)
    "$BIN/kestro-seal" --quiet --force --method lzma --stub "$BIN/kestro-sfx.exe" -o "$work/tree.exe" "$work/tree"
    t1=$(date +%s.%N)
    ours=$(python3 - "$work/tree.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"JOV\x01sfx\x02")
archive, _, end = struct.unpack_from("<III", data, at + 12)
print(end + 22 + struct.unpack_from("<H", data, end + 20)[0] - archive)
PY
)
    (cd "$work/tree" && 7z a -tzip -mx=9 -bd "$OLDPWD/$work/deflate.zip" . >/dev/null)
    (cd "$work/tree" && 7z a -tzip -mm=LZMA -mx=9 -bd "$OLDPWD/$work/lzma.zip" . >/dev/null)
    deflate=$(stat -c %s "$work/deflate.zip")
    lzma=$(stat -c %s "$work/lzma.zip")
    echo "== lzma: $(du -sb "$work/tree" | awk '{ printf "%.1f", $1 / 1e6 }') MB of programs and text, archive bytes =="
    printf '%-34s %14s\n' "kestro-seal --method lzma" "$ours" "7z a -tzip -mx=9 (Deflate)" "$deflate" \
        "7z a -tzip -mm=LZMA -mx=9" "$lzma"
    echo "(kestro-seal took $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s)"
    local line ours_speed theirs_speed
    echo "== lzma: decoding, MB/s of output, processor time (ours as an entry; liblzma in memory) =="
    while read -r line; do
        case "$line" in
        "lzma-total "*) read -r _ ours_speed theirs_speed <<<"$line" ;;
        "lzma "*) printf '%-8s %6s MB  ours %8s  liblzma %8s\n' $(cut -d' ' -f2- <<<"$line") ;;
        esac
    done < <("$BIN/bench_lzma" build/corpus "${KESTRO_BENCH_REPS:-3}" 16)
    RATIOS+=("ratio sealed-size-lzma/7z-mx9 $(awk -v a="$ours" -v b="$deflate" 'BEGIN { printf "%.4f", a / b }')")
    RATIOS+=("ratio sealed-size-lzma/7z-lzma-mx9 $(awk -v a="$ours" -v b="$lzma" 'BEGIN { printf "%.4f", a / b }')")
    RATIOS+=("ratio lzma-decode/liblzma $(div "$ours_speed" "$theirs_speed")")
    rm -rf "$work"
}

# Only the sections named in KESTRO_BENCH_ONLY (all of them when it is empty).
wanted() { [ -z "${KESTRO_BENCH_ONLY:-}" ] || [[ " $KESTRO_BENCH_ONLY " == *" $1 "* ]]; }

for section in codec stub shapes extract peer seal lzma zip64; do
    if wanted "$section"; then
        "section_$section"
        echo
    fi
done
for r in "${RATIOS[@]}"; do echo "$r"; done
