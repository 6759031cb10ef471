#!/usr/bin/env bash
# `make demo`: seals a sample archive into build/demo/sample.exe, runs it for real under Wine
# in unattended mode, and checks the extracted files against Info-ZIP unzip byte for byte.
# The Makefile has built the host tools and the Windows stub before this runs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
DEMO="$ROOT/build/demo"
BIN="$ROOT/build/bin"
STUB="$BIN/kestro-sfx.exe"
SEAL="$BIN/kestro-seal"

for tool in "$STUB" "$SEAL"; do
    [ -e "$tool" ] || { echo "demo: $tool is missing (make host stub)" >&2; exit 1; }
done

export WINEARCH=win32 WINEDEBUG=-all TZ=UTC
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Always our own prefix: without WINEPREFIX Wine would set one up in the home folder.
export WINEPREFIX="$DEMO/wineprefix"

step() { printf '\n== %s\n' "$*"; }

step "Sample files"
rm -rf "$DEMO/files" "$DEMO/sample.zip" "$DEMO/sample.exe" "$DEMO/out" "$DEMO/reference"
mkdir -p "$DEMO/files/docs/manual" "$DEMO/files/data/images" "$DEMO/files/empty folder"
cp README.md "$DEMO/files/README.md"
cp -r resources "$DEMO/files/docs/manual/"
printf 'Kestro Self-Extractor demo\r\nThis file sits in a nested folder.\r\n' > "$DEMO/files/docs/manual/notes.txt"
: > "$DEMO/files/docs/empty.txt"
python3 - "$DEMO/files" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(2024)
# a larger file of a few MB: text that deflates well, then noise that does not
words = ["kestrel", "archive", "folder", "deflate", "window", "extract", "volume", "label"]
with open(os.path.join(root, "data", "large.log"), "w", newline="\r\n") as out:
    for line in range(120_000):
        out.write("%06d %s\n" % (line, " ".join(rng.choice(words) for _ in range(6))))
with open(os.path.join(root, "data", "images", "noise.bin"), "wb") as out:
    out.write(rng.randbytes(1_500_000))
EOF
(cd "$DEMO/files" && zip -q -r -X "$DEMO/sample.zip" .)
unzip -l "$DEMO/sample.zip" | tail -1 | awk '{printf "sample.zip: %s entries, %s bytes uncompressed, ", $2, $1}'
stat -c '%s bytes' "$DEMO/sample.zip"

step "Sealing with kestro-seal"
"$SEAL" --force --stub "$STUB" --info "Kestro Self-Extractor demo archive" -o "$DEMO/sample.exe" "$DEMO/sample.zip"
stat -c 'sample.exe: %s bytes' "$DEMO/sample.exe"
unzip -tq "$DEMO/sample.exe" | sed 's/^/unzip -t sample.exe: /'

step "Wine prefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making $WINEPREFIX (once, about 15 s)"
    rm -rf "$WINEPREFIX"
    DISPLAY= wineboot -i >/dev/null 2>&1
    # No window manager on a virtual screen: let Wine draw and place its windows itself.
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n' > "$DEMO/managed.reg"
    wine regedit /S "$DEMO/managed.reg" >/dev/null 2>&1
    wineserver -w
fi
echo "using $WINEPREFIX"

step "Running sample.exe unattended under Wine"
OUT_WIN="Z:$(printf '%s' "$DEMO/out" | tr / '\\')"
echo "wine build/demo/sample.exe -auto \"$OUT_WIN\""
# Runs the sealed file and ends the Wine session afterwards (inside xvfb-run when there is
# no display: the dialog opens and closes by itself in unattended mode, but it does open).
RUN='started=$SECONDS
wine "$DEMO/sample.exe" -auto "$OUT_WIN" > "$DEMO/wine.log" 2>&1
code=$?
wineserver -k 2>/dev/null
echo "exit code $code after $((SECONDS - started)) s"
exit $code'
export DEMO OUT_WIN
if [ -n "${DISPLAY:-}" ]; then
    bash -c "$RUN"
else
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$RUN"
fi

step "Comparing with Info-ZIP unzip"
unzip -q "$DEMO/sample.zip" -d "$DEMO/reference"
if diff -r "$DEMO/reference" "$DEMO/out" >/dev/null; then
    count=$(find "$DEMO/out" -type f | wc -l)
    bytes=$(find "$DEMO/out" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
    echo "identical: $count files, $bytes bytes, byte for byte the same as unzip's"
else
    echo "DIFFERENT from unzip's result:" >&2
    diff -r "$DEMO/reference" "$DEMO/out" >&2 || true
    exit 1
fi
python3 - "$DEMO/reference" "$DEMO/out" <<'EOF'
import os, sys
ref, out = sys.argv[1:]
off = []
for folder, _, names in os.walk(ref):
    for name in names:
        a = os.path.join(folder, name)
        b = os.path.join(out, os.path.relpath(a, ref))
        # DOS times have two-second steps
        if abs(os.path.getmtime(a) - os.path.getmtime(b)) > 2:
            off.append(os.path.relpath(a, ref))
print("file times: " + ("all within the two seconds of a DOS time" if not off else "differ for " + ", ".join(off)))
EOF

step "Try it yourself"
cat <<EOF
The sealed file is build/demo/sample.exe. To open its dialog (needs a display):
    WINEPREFIX=$WINEPREFIX wine build/demo/sample.exe
Other ways to run it:
    WINEPREFIX=$WINEPREFIX wine build/demo/sample.exe -info
    unzip -l build/demo/sample.exe      (any ZIP reader opens the sealed file too)
EOF
