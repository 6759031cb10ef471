#!/usr/bin/env bash
# The host runner's wiring: its options, the program path it gives the stub, the transcript on
# stderr and its exit codes. The images are small hand-made files: a StubRecord and a PE
# header field, enough for the stub's start-up checks to speak.
set -u
host=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
check() {  # check NAME EXPECTED_STATUS PATTERN -- command...
    local name=$1 status=$2 pattern=$3
    shift 4
    "$@" >"$dir/out" 2>"$dir/err"
    local got=$?
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$pattern" "$dir/err"; then
        echo "FAIL $name: status $got (wanted $status), stderr:"
        cat "$dir/err"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# image ENTRY_POINT_RVA BUILD_COMPLETE FILE: 'MZ', e_lfanew 0x80, an optional header whose entry
# point is 0x1000, and a StubRecord (no image CRC, no settings, no end-record probe).
image() {
    python3 - "$@" <<'PY'
import struct, sys
rva, complete, path = int(sys.argv[1], 0), int(sys.argv[2]), sys.argv[3]
data = bytearray(1024)
data[0:2] = b'MZ'
struct.pack_into('<I', data, 0x3C, 0x80)
struct.pack_into('<I', data, 0x80 + 40, 0x1000)
record = bytearray(60)
record[0:8] = b'JOV\x01sfx\x02'
struct.pack_into('<H', record, 42, complete)
struct.pack_into('<I', record, 54, rva)
data[0x200:0x200 + 60] = record
open(path, 'wb').write(data)
PY
}

image 0x1000 1 "$dir/good.exe"
image 0x2000 1 "$dir/changed.exe"
image 0x1000 0 "$dir/unfinished.exe"
printf 'no record here' >"$dir/plain.exe"
mkdir -p "$dir/c/kits"
cp "$dir/changed.exe" "$dir/c/kits/SETUP.EXE"

# The runner ends with the program's exit code: 3 for a damaged or incomplete self-extractor.
check "usage without a file" 2 "usage: kestro-sfx-host" -- "$host"
check "unknown option" 2 "unknown option --bogus" -- "$host" --bogus x "$dir/good.exe"
check "file without a record" 2 "no stub record" -- "$host" "$dir/plain.exe"
check "entry point changed" 3 'box caption="Kestro Self-Extractor" type=0x10 text="Zip file is damaged' -- \
    "$host" "$dir/changed.exe"
check "module on a mapped drive, name in another case" 3 'text="Zip file is damaged' -- \
    "$host" --drive "C=$dir/c,fixed" --module 'C:\kits\setup.exe' "$dir/changed.exe"
check "module that cannot be opened" 3 'text="Kestro Self-Extractor header corrupt.  Possible cause:  bad disk' -- \
    "$host" --drive "C=$dir/c" --module 'C:\kits\gone.exe' "$dir/changed.exe"
check "unfinished stub" 3 'box caption="Kestro Self-Extractor" type=0x10' -- "$host" "$dir/unfinished.exe"
check "-info in the command tail" 0 'box caption="Kestro Self-Extractor" type=0x0 text=""' -- \
    "$host" "$dir/unfinished.exe" -info
check "-info inside a word of the tail" 0 'type=0x0 text=""' -- "$host" "$dir/unfinished.exe" x-infoy
[ "$failures" -eq 0 ]
