#!/usr/bin/env bash
# Whole-archive extraction, side by side: kestro-sfx-host (the real main routine on the host,
# unattended) against Info-ZIP unzip, 7-Zip and bsdtar on a level-6 Info-ZIP archive of the
# benchmark corpus's files; each tool extracts into a fresh folder under build/xbench, the
# tools take turns, and the best of KESTRO_BENCH_REPS runs (default 3) counts. The real stub
# is timed once under Wine for the record. Then the peak resident set of kestro-sfx-host on a
# 10 MiB and a 1 GiB archive (made from the same entries) shows that memory does not grow
# with the archive. Prints a table and ends with "ratio NAME X" lines (our time over theirs,
# our peak RSS on 1 GiB over that on 10 MiB).
#   KESTRO_BENCH_REPS=N   runs per tool (3)
#   KESTRO_BENCH_WINE=0   skip the Wine run
#   KESTRO_BENCH_BIG=0    skip the 1 GiB archive (its ratio line then compares 10 MiB with itself)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BIN=build/bin
WORK=build/xbench
REPS=${KESTRO_BENCH_REPS:-3}
TIMED="python3 bench/extract/timed_run.py"
mkdir -p "$WORK"

for program in unzip 7z bsdtar zip python3; do
    command -v "$program" >/dev/null || { echo "bench-extract: $program is missing" >&2; exit 1; }
done
cmake --build build/host -j2 --target kestro-sfx-host kestro-seal >"$WORK/build.log" 2>&1 ||
    { cat "$WORK/build.log" >&2; exit 1; }
STUB=$BIN/kestro-sfx.exe
[ -f "$STUB" ] || { echo "bench-extract: $STUB is missing (make stub)" >&2; exit 1; }

winpath() { printf 'Z:%s' "$(readlink -f "$1" | tr / '\\')"; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# --- The level-6 archive of the corpus's files ----------------------------------------------
# The corpus's real files, less the names that differ from an earlier one only in case: a
# Windows folder cannot hold both, so they would stop being a like-for-like comparison.
scripts/make-corpus.sh >/dev/null
cat build/corpus/text.list build/corpus/binary.list build/corpus/compressed.list |
    awk '{ key = tolower($0) } !(key in seen) { seen[key] = 1; print }' > "$WORK/files.list.new"
if ! cmp -s "$WORK/files.list.new" "$WORK/files.list" || [ ! -f "$WORK/corpus6.zip" ]; then
    mv "$WORK/files.list.new" "$WORK/files.list"
    rm -f "$WORK/corpus6.zip"
    (cd / && zip -6 -q -X "$ROOT/$WORK/corpus6.zip" -@ < "$ROOT/$WORK/files.list")
else
    rm -f "$WORK/files.list.new"
fi
ARCHIVE=$WORK/corpus6.zip
SEALED=$WORK/corpus6.exe
"$BIN/kestro-seal" --force --stub "$STUB" --overwrite -o "$SEALED" "$ARCHIVE" >/dev/null
read -r ENTRIES RAW < <(python3 -c '
import sys, zipfile
infos = zipfile.ZipFile(sys.argv[1]).infolist()
print(len(infos), sum(i.file_size for i in infos))' "$ARCHIVE")

# --- Side by side ---------------------------------------------------------------------------
TOOLS=(ours unzip 7z bsdtar)
declare -A LABEL=([ours]="kestro-sfx-host -auto" [unzip]="unzip -o -qq" [7z]="7z x -y" [bsdtar]="bsdtar -xf")
declare -A BEST_WALL BEST_LINE
run_tool() {  # tool, output folder: prints the timed_run line
    local tool=$1 out=$2
    case $tool in
    ours) $TIMED "$out" "$WORK/$tool.log" -- "$BIN/kestro-sfx-host" "$SEALED" -auto "$(winpath "$out")" ;;
    unzip) $TIMED "$out" "$WORK/$tool.log" -- unzip -o -qq "$ARCHIVE" -d "$out" ;;
    7z) $TIMED "$out" "$WORK/$tool.log" -- 7z x -y -bd "-o$out" "$ARCHIVE" ;;
    bsdtar) $TIMED "$out" "$WORK/$tool.log" -- bsdtar -xf "$ARCHIVE" -C "$out" ;;
    esac
}
check_output() {  # tool: its folder must hold exactly what unzip made
    local tool=$1
    if ! diff -r -q "$WORK/out-unzip" "$WORK/out-$tool" >"$WORK/diff-$tool.log" 2>&1; then
        echo "bench-extract: $tool's output differs from unzip's (see $WORK/diff-$tool.log)" >&2
        exit 1
    fi
}
for ((rep = 0; rep < REPS; rep++)); do
    # Turns rotate, so that no tool always runs right after the same neighbour.
    for ((i = 0; i < ${#TOOLS[@]}; i++)); do
        tool=${TOOLS[(i + rep) % ${#TOOLS[@]}]}
        read -r wall user sys rss code < <(run_tool "$tool" "$WORK/out-$tool")
        if [ "$code" != 0 ]; then
            echo "bench-extract: $tool failed with exit code $code (see $WORK/$tool.log)" >&2
            exit 1
        fi
        if [ -z "${BEST_WALL[$tool]:-}" ] || awk -v a="$wall" -v b="${BEST_WALL[$tool]}" 'BEGIN { exit !(a < b) }'; then
            BEST_WALL[$tool]=$wall
            BEST_LINE[$tool]="$wall $user $sys $rss"
        fi
    done
    if [ "$rep" = 0 ]; then
        for tool in ours 7z bsdtar; do check_output "$tool"; done
    fi
done

# --- The real stub under Wine, once ---------------------------------------------------------
WINE_LINE=""
if [ "${KESTRO_BENCH_WINE:-1}" != 0 ] && command -v wine >/dev/null && command -v xvfb-run >/dev/null; then
    export WINEARCH=win32 WINEDEBUG=-all TZ=UTC
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export WINEPREFIX=$ROOT/$WORK/wineprefix
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        rm -rf "$WINEPREFIX"
        DISPLAY= wineboot -i >/dev/null 2>&1
        # No window manager on the virtual screen: Wine places and draws its windows itself.
        printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n' > "$WORK/managed.reg"
        wine regedit /S "$WORK/managed.reg" >/dev/null 2>&1
        wineserver -w
    fi
    # The session starts before the clock does; the run itself is what is timed.
    export XBENCH_TIMED="$TIMED" XBENCH_OUT="$WORK/out-wine" XBENCH_LOG="$WORK/wine.log"
    export XBENCH_SEALED="$SEALED" XBENCH_TARGET="$(mkdir -p "$WORK/out-wine" && winpath "$WORK/out-wine")"
    WINE_LINE=$(xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        wine cmd /c exit >"$XBENCH_LOG" 2>&1
        $XBENCH_TIMED "$XBENCH_OUT" "$XBENCH_LOG" -- wine "$XBENCH_SEALED" -auto "$XBENCH_TARGET"
        wineserver -k >/dev/null 2>&1 || true' 2>/dev/null | tail -1)
    check_output wine
fi

# --- Peak memory on a small and a large archive ---------------------------------------------
declare -A SIZE_BYTES=([10MiB]=$((10 << 20)) [1GiB]=$((1 << 30)))
declare -A RSS_LINE RSS_ENTRIES RSS_ARCHIVE
SIZES=(10MiB)
[ "${KESTRO_BENCH_BIG:-1}" != 0 ] && SIZES+=(1GiB)
for size in "${SIZES[@]}"; do
    read -r entries _ total < <(python3 bench/extract/repeat_zip.py "$ARCHIVE" "$WORK/rss-$size.zip" "${SIZE_BYTES[$size]}")
    "$BIN/kestro-seal" --force --stub "$STUB" --overwrite -o "$WORK/rss-$size.exe" "$WORK/rss-$size.zip" >/dev/null
    rm -f "$WORK/rss-$size.zip"
    RSS_ENTRIES[$size]=$entries
    RSS_ARCHIVE[$size]=$total
    mkdir -p "$WORK/out-rss"
    RSS_LINE[$size]=$($TIMED "$WORK/out-rss" "$WORK/rss.log" -- "$BIN/kestro-sfx-host" "$WORK/rss-$size.exe" -auto "$(winpath "$WORK/out-rss")")
    read -r _ _ _ _ code <<<"${RSS_LINE[$size]}"
    [ "$code" = 0 ] || { echo "bench-extract: the $size run failed (see $WORK/rss.log)" >&2; exit 1; }
    # Every entry must have come out, or the run did not go the whole way.
    files=$(find "$WORK/out-rss" -type f | wc -l)
    [ "$files" = "$entries" ] || { echo "bench-extract: the $size run made $files files of $entries" >&2; exit 1; }
    rm -rf "$WORK/out-rss" "$WORK/rss-$size.exe"
done
[ -n "${RSS_LINE[1GiB]:-}" ] || { RSS_LINE[1GiB]=${RSS_LINE[10MiB]}; RSS_ENTRIES[1GiB]=${RSS_ENTRIES[10MiB]}; RSS_ARCHIVE[1GiB]=${RSS_ARCHIVE[10MiB]}; }

# --- Table ----------------------------------------------------------------------------------
OURS_WALL=${BEST_WALL[ours]}
echo "== extract: whole archive, $ENTRIES files, $(mb "$(stat -c %s "$ARCHIVE")") MB level-6 Info-ZIP archive -> $(mb "$RAW") MB (best of $REPS wall times) =="
printf '%-28s %8s %8s %8s %13s %10s\n' tool "wall s" "user s" "sys s" "peak RSS KiB" "ours/this"
for tool in "${TOOLS[@]}"; do
    read -r wall user sys rss <<<"${BEST_LINE[$tool]}"
    printf '%-28s %8s %8s %8s %13s %10s\n' "${LABEL[$tool]}" "$wall" "$user" "$sys" "$rss" "$(div "$OURS_WALL" "$wall")"
done
if [ -n "$WINE_LINE" ]; then
    read -r wall user sys rss _ <<<"$WINE_LINE"
    printf '%-28s %8s %8s %8s %13s %10s\n' "kestro-sfx.exe under Wine" "$wall" "-" "-" "-" "$(div "$OURS_WALL" "$wall")"
    echo "(Wine: one run, in a session started beforehand; user/sys time and RSS are the Wine server's business)"
fi
echo "(every output compared with unzip's by diff -r; the machine is shared, so times are noisy)"
echo
echo "== extract: peak RSS of kestro-sfx-host by archive size =="
printf '%-10s %8s %11s %8s %13s\n' archive entries "archive MB" "wall s" "peak RSS KiB"
for size in 10MiB 1GiB; do
    read -r wall _ _ rss _ <<<"${RSS_LINE[$size]}"
    printf '%-10s %8s %11s %8s %13s\n' "$size" "${RSS_ENTRIES[$size]}" "$(mb "${RSS_ARCHIVE[$size]}")" "$wall" "$rss"
done
read -r _ _ _ small _ <<<"${RSS_LINE[10MiB]}"
read -r _ _ _ large _ <<<"${RSS_LINE[1GiB]}"
echo "(1 GiB over 10 MiB: $((large - small)) KiB more)"
rm -rf "$WORK"/out-*
echo
for tool in bsdtar unzip 7z; do
    read -r wall _ <<<"${BEST_LINE[$tool]}"
    echo "ratio extract/$tool $(div "$OURS_WALL" "$wall")"
done
echo "ratio rss/1GiB-vs-10MiB $(div "$large" "$small")"
