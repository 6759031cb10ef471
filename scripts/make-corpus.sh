#!/usr/bin/env bash
# Builds the benchmark corpus under build/corpus/: about 200 MB of real files from this
# machine in three kinds (text, binaries, already-compressed files), picked by a fixed rule
# (sorted paths, files under 8 MB, taken in order until each kind's budget is full), each
# kind concatenated into one file and compressed by zlib into raw Deflate streams at levels
# 1, 6 and 9. Rerunning with the corpus in place does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build/corpus
mkdir -p "$OUT"
if [ -f "$OUT/manifest.txt" ]; then exit 0; fi

pick() {  # budget-in-MB, then find arguments
    local budget=$(( $1 * 1000000 )); shift
    find "$@" -type f -size -8M -readable -printf '%p\t%s\n' 2>/dev/null | LC_ALL=C sort |
        awk -F'\t' -v budget="$budget" '$2 > 0 && budget > 0 { print $1; budget -= $2 }'
}

{
    pick 60 /usr/include \( -name '*.h' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.tcc' \)
    pick 30 /usr/lib/python3 /usr/lib/python3.11 -name '*.py'
} > "$OUT/text.list"
{
    pick 40 /usr/bin
    pick 40 /usr/lib/x86_64-linux-gnu -name '*.so*'
} > "$OUT/binary.list"
{
    pick 22 /usr/share/doc -name '*.gz'
    pick 8 /usr/share /usr/lib \( -name '*.png' -o -name '*.jpg' -o -name '*.xz' -o -name '*.jar' \)
} > "$OUT/compressed.list"

for kind in text binary compressed; do
    tr '\n' '\0' < "$OUT/$kind.list" | xargs -0 cat > "$OUT/$kind.bin"
done

python3 - "$OUT" <<'PY'
import os, sys, zlib
out = sys.argv[1]
lines = []
for kind in ("text", "binary", "compressed"):
    data = open(os.path.join(out, kind + ".bin"), "rb").read()
    for level in (1, 6, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
        stream = c.compress(data) + c.flush()
        name = "%s.L%d.deflate" % (kind, level)
        open(os.path.join(out, name), "wb").write(stream)
        lines.append("%s %s %d %d %08x" % (kind, name, len(data), len(stream), zlib.crc32(data)))
open(os.path.join(out, "manifest.txt"), "w").write("\n".join(lines) + "\n")
PY
cat "$OUT/manifest.txt"
