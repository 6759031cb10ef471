#!/usr/bin/env python3
"""Writes the seed corpora of the archive fuzz targets: small archives made by Info-ZIP zip,
7-Zip, bsdtar and Python's zipfile (stored, Deflate, LZMA, encrypted, streamed, folders,
empty files), and the LZMA entries of fuzz/corpus/lzma/. fuzz/corpus/seal/ gets the archives as they are; fuzz/corpus/whole/ gets each one
behind a switches byte (see fuzz_whole.cpp). Run again to remake them."""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def tree(root):
    files = {
        "readme.txt": b"Kestro seed file.\r\n" * 3,
        "docs/notes.txt": b"abcabcabcabcabcabcabcabc hello hello hello\n",
        "empty.dat": b"",
        "bin/data.bin": bytes(range(256)),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "emptydir"), exist_ok=True)


def tool_archives(work):
    src = os.path.join(work, "src")
    tree(src)
    made = {}
    commands = {
        "infozip-deflate": ["zip", "-q", "-r", "-9", "{out}", "."],
        "infozip-store": ["zip", "-q", "-r", "-0", "{out}", "."],
        "infozip-crypt": ["zip", "-q", "-r", "-P", "secret", "{out}", "."],
        "7zip-deflate": ["7z", "a", "-tzip", "-bd", "-y", "{out}", "."],
        "7zip-crypt": ["7z", "a", "-tzip", "-bd", "-y", "-psecret", "-mem=ZipCrypto", "{out}", "."],
        "7zip-lzma": ["7z", "a", "-tzip", "-bd", "-y", "-mm=LZMA", "{out}", "."],
        "7zip-lzma-crypt": ["7z", "a", "-tzip", "-bd", "-y", "-mm=LZMA", "-psecret", "-mem=ZipCrypto",
                            "{out}", "."],
        "bsdtar": ["bsdtar", "--format=zip", "-cf", "{out}", "."],
        "infozip-zip64": ["zip", "-q", "-r", "-fz", "{out}", "."],
        "bsdtar-zip64": ["bsdtar", "--format=zip", "--options", "zip:zip64", "-cf", "{out}", "."],
    }
    for name, command in commands.items():
        out = os.path.join(work, name + ".zip")
        try:
            subprocess.run([c.replace("{out}", out) for c in command], cwd=src, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError):
            continue
        with open(out, "rb") as f:
            made[name] = f.read()
    # Streamed: Info-ZIP writing to a pipe puts data descriptors behind the entries.
    try:
        piped = subprocess.run(["zip", "-q", "-", "readme.txt", "docs/notes.txt"], cwd=src,
                               check=True, stdout=subprocess.PIPE).stdout
        made["infozip-streamed"] = piped
    except (OSError, subprocess.CalledProcessError):
        pass
    return made


def python_archives():
    made = {}
    for label, method in (("py-store", zipfile.ZIP_STORED), ("py-deflate", zipfile.ZIP_DEFLATED),
                          ("py-lzma", zipfile.ZIP_LZMA)):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", method) as z:
            z.writestr("a.txt", b"alpha " * 20)
            z.writestr("sub/", b"")
            z.writestr("sub/b.txt", b"")
            z.writestr("c.bin", bytes(range(64)) * 2)
        made[label] = buffer.getvalue()
    return made


def zip64_archives():
    """ZIP64 fields in every header (Python's force_zip64)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("a.txt", b"alpha " * 20), ("c.bin", bytes(range(64)) * 2)):
            with z.open(name, "w", force_zip64=True) as f:
                f.write(data)
    return {"py-zip64": buffer.getvalue()}


def lzma_entries():
    """Seeds of fuzz_lzma: the entry's size (4 bytes), then a method-14 entry's data as
    Python's zipfile writes it (with the end marker)."""
    made = {}
    samples = {"text": b"Kestro seed file.\r\n" * 40, "bytes": bytes(range(256)) * 3,
               "one": b"x", "empty": b""}
    for label, data in samples.items():
        compressor = zipfile.LZMACompressor()
        entry = compressor.compress(data) + compressor.flush()
        made[label] = struct.pack("<I", len(data)) + entry
    return made


def main():
    lzma_folder = os.path.join(HERE, "corpus", "lzma")
    shutil.rmtree(lzma_folder, ignore_errors=True)
    os.makedirs(lzma_folder)
    for name, data in lzma_entries().items():
        with open(os.path.join(lzma_folder, name), "wb") as f:
            f.write(data)
    with tempfile.TemporaryDirectory() as work:
        archives = tool_archives(work)
    archives.update(python_archives())
    archives.update(zip64_archives())
    for folder in ("seal", "whole"):
        path = os.path.join(HERE, "corpus", folder)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    for name, data in sorted(archives.items()):
        with open(os.path.join(HERE, "corpus", "seal", name + ".zip"), "wb") as f:
            f.write(data)
        # Unattended, asking before overwrites, then with overwrite and the end-record probe,
        # then overwriting in a split set of three files.
        for switches in (0x00, 0x25, 0x42, 0xA1):
            with open(os.path.join(HERE, "corpus", "whole", "%s-%02x" % (name, switches)), "wb") as f:
                f.write(bytes([switches]) + data)
    print("%d archives" % len(archives), file=sys.stderr)


if __name__ == "__main__":
    main()
