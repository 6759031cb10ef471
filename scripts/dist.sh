#!/usr/bin/env bash
# `make dist`: a release a packager can download. build/dist/kestro-VERSION/ holds the Linux
# builder, the Windows builder (kestro-seal.exe), the stub beside both (each builder finds
# kestro-sfx.exe next to itself), the README and the licences; kestro-VERSION.tar.gz and
# kestro-VERSION.zip hold that folder. The Makefile has built the host tools and the stub.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
for tool in kestro-seal kestro-seal.exe kestro-sfx.exe; do
    [ -e "$BIN/$tool" ] || { echo "dist: $BIN/$tool is missing (make host stub)" >&2; exit 1; }
done
VERSION=$(sed -n 's/^#define KESTRO_SEAL_VERSION "\(.*\)"$/\1/p' tools/seal/seal.h)
NAME="kestro-$VERSION"
DIST="${KESTRO_DIST_DIR:-$PWD/build/dist}"
rm -rf "${DIST:?}/$NAME" "$DIST/$NAME.tar.gz" "$DIST/$NAME.zip"
mkdir -p "$DIST/$NAME/licences"
install -m 755 "$BIN/kestro-seal" "$DIST/$NAME/kestro-seal"
install -m 644 "$BIN/kestro-seal.exe" "$BIN/kestro-sfx.exe" "$DIST/$NAME/"
install -m 644 README.md "$DIST/$NAME/README.md"
install -m 644 third_party/libdeflate/COPYING "$DIST/$NAME/licences/libdeflate.txt"
# The same bytes for the same build: fixed times, owners and order in both archives.
STAMP=$(git log -1 --format=%ct 2>/dev/null || echo 0)
find "$DIST/$NAME" -exec touch -h -d "@$STAMP" {} +
tar -C "$DIST" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$STAMP" \
    -czf "$DIST/$NAME.tar.gz" "$NAME"
(cd "$DIST" && find "$NAME" | sort | zip -q -X -@ "$NAME.zip")
echo "dist: $DIST/$NAME/, $DIST/$NAME.tar.gz, $DIST/$NAME.zip"
