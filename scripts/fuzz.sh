#!/usr/bin/env bash
# Bounded fuzzing runs: every fuzz_* program in the given folder runs for
# KESTRO_FUZZ_SECONDS (30 by default) on a scratch copy of its seed corpus
# (fuzz/corpus/<name>/, named by the word after "fuzz_"). Stops at the first crash and
# leaves the crashing input under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/fuzz/bin}
SECONDS_EACH=${KESTRO_FUZZ_SECONDS:-30}
WORK=build/fuzz/work
ARTIFACTS=build/fuzz/artifacts
mkdir -p "$WORK" "$ARTIFACTS"

status=0
for target in "$BIN"/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    area=${name#fuzz_}
    area=${area%%_*}
    corpus="$WORK/$name"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    if [ -d "fuzz/corpus/$area" ]; then cp -r "fuzz/corpus/$area/." "$corpus/"; fi
    # The Inflater's streams stay short so that most runs are quick; archives get more room.
    # The archive targets take the ZIP dictionary.
    extra=()
    case "$area" in
        inflate) extra+=(-max_len=4096) ;;
        lzma) extra+=(-max_len=8192) ;;
        *) extra+=(-max_len=16384 -dict=fuzz/zip.dict) ;;
    esac
    # The whole program's early endings leave their blocks to the end of the process, as
    # on Windows; the target frees them between runs itself.
    # Its runs also touch thousands of features each: the entropic schedule's bookkeeping
    # would take a third of every run, so the plain schedule is used.
    [ "$area" = whole ] && extra+=(-detect_leaks=0 -entropic=0)
    echo "== $name: ${SECONDS_EACH}s"
    if ! "$target" -max_total_time="$SECONDS_EACH" "${extra[@]}" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$ARTIFACTS/$name-" -print_final_stats=1 "$corpus" 2>"$WORK/$name.log"; then
        echo "$name FAILED; see $WORK/$name.log and $ARTIFACTS/"
        tail -30 "$WORK/$name.log"
        status=1
    else
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|new_units_added)' \
            "$WORK/$name.log" | tr '\n' ' '
        grep -E '^#[0-9]+.*(DONE|pulse)' "$WORK/$name.log" | tail -1
        echo
    fi
done
exit $status
