#!/usr/bin/env python3
"""The builder on folders of any size: files are read and packed one at a time, in pieces,
straight into the sealed file, so memory stays flat whatever the payload. Checked from
outside: Info-ZIP unzip -t and Python zipfile read what was written, the ZIP64 records are
looked for where they must be and where they must not, and the builder's peak memory is
taken from the kernel's account of the child (wait4)."""

import argparse
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_seal import extra_ids  # noqa: E402
import unittest
import zipfile

SEAL = None
STUB = None

# Peak memory allowed to the builder on a folder of 4 GiB: files up to 32 MiB are packed
# whole (the file, its packed form and the compressor), larger ones in pieces.
MEMORY_BOUND = 200 << 20
BIG = (4 << 30) + (1 << 20)
ZIP64_FIELD = 0x0001


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def scratch_root():
    # Holes of a sparse file read back from tmpfs as the zero page; from a disk file system
    # the kernel zeroes a page for each, several seconds per GiB.
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def local_extra(data_file, info):
    data_file.seek(info.header_offset)
    header = data_file.read(30)
    assert header[:4] == b"PK\x03\x04"
    name_length, extra_length = struct.unpack_from("<HH", header, 26)
    data_file.seek(info.header_offset + 30 + name_length)
    return data_file.read(extra_length), header


def end_records(path):
    """(entry count of the end record, ZIP64 end record present)."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        f.seek(max(0, size - 70000))
        tail = f.read()
    end = tail.rindex(b"PK\x05\x06")
    count = struct.unpack_from("<H", tail, end + 10)[0]
    return count, end >= 20 and tail[end - 20:end - 16] == b"PK\x06\x07"


class StreamTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestro-seal-stream.", dir=scratch_root())
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        path = self.path("in", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def seal(self, *options, expect=0):
        out = self.path("sealed.exe")
        result = run([SEAL, "--force", "--stub", STUB, "-o", out, *options, self.path("in")])
        self.assertEqual(result.returncode, expect, result.stderr.decode())
        return out, result

    def unzip_test(self, path, *leave_out):
        result = run(["unzip", "-tq", path] + (["-x", *leave_out] if leave_out else []))
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())


class BigFolder(StreamTest):
    def test_a_file_past_4_gib_beside_small_ones(self):
        """A sparse file of 4 GiB + 1 MiB of zeros among small files: sealed in one pass
        with flat memory, ZIP64 on that entry alone, no ZIP64 end records, the progress shown
        on a terminal, and the archive right by Info-ZIP and Python."""
        self.write("a.txt", b"first\n" * 10)
        self.write("sub/b.txt", b"".join(b"%d\n" % i for i in range(5000)))
        self.write("z.bin", os.urandom(3000))
        big = self.path("in", "big.bin")
        with open(big, "wb") as f:
            f.truncate(BIG)
        out = self.path("sealed.exe")
        # stderr on a terminal, where the builder shows its progress.
        master, slave = pty.openpty()
        shown = bytearray()

        def take():
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                shown.extend(chunk)

        reader = threading.Thread(target=take)
        reader.start()
        started = time.monotonic()
        child = subprocess.Popen([SEAL, "--stub", STUB, "-o", out, self.path("in")],
                                 stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - started
        reader.join(10)
        os.close(master)
        os.remove(big)
        self.assertEqual(child.returncode, 0, shown.decode(errors="replace"))
        peak = usage.ru_maxrss * 1024
        print("\n  sealed 4 GiB + 1 MiB in %.1f s, peak memory %.1f MiB" % (seconds, peak / 2**20),
              file=sys.stderr)
        self.assertLess(peak, MEMORY_BOUND)
        # The progress counted bytes read: it moved and came to its end.
        self.assertIn(b"kestro-seal: zipping ", shown)
        self.assertIn(b"zipping 100%", shown)
        self.assertIn(b"zipping  50%", shown)

        # Info-ZIP reads the records and tests the small entries; Python's zipfile inflates
        # the big one and checks its CRC and size at its end (in a third of unzip's time).
        self.unzip_test(out, "big.bin")
        with zipfile.ZipFile(out) as z, open(out, "rb") as raw:
            infos = {i.filename: i for i in z.infolist()}
            self.assertEqual(sorted(infos), ["a.txt", "big.bin", "sub/", "sub/b.txt", "z.bin"])
            with z.open("big.bin") as f:
                inflated = 0
                while True:
                    piece = f.read(16 << 20)
                    if not piece:
                        break
                    self.assertEqual(piece.count(0), len(piece))
                    inflated += len(piece)
            self.assertEqual(inflated, BIG)
            self.assertEqual(infos["big.bin"].file_size, BIG)
            self.assertEqual(infos["big.bin"].compress_type, zipfile.ZIP_DEFLATED)
            self.assertLess(infos["big.bin"].compress_size, 8 << 20)
            self.assertEqual(z.read("sub/b.txt"), b"".join(b"%d\n" % i for i in range(5000)))
            for name, info in infos.items():
                extra, header = local_extra(raw, info)
                wide = name == "big.bin"
                with self.subTest(name=name):
                    self.assertEqual(ZIP64_FIELD in extra_ids(info.extra), wide)
                    self.assertEqual(ZIP64_FIELD in extra_ids(extra), wide)
                    sizes = struct.unpack_from("<II", header, 18)
                    self.assertEqual(sizes == (0xFFFFFFFF, 0xFFFFFFFF), wide)
                    # Versions needed: 4.5 for the ZIP64 entry, 2.0 for Deflate, 1.0 stored.
                    needed = struct.unpack_from("<H", header, 4)[0]
                    self.assertEqual(needed, 45 if wide else 20 if info.compress_type else 10)
        self.assertEqual(end_records(out), (5, False))


class ManyFiles(StreamTest):
    def test_more_than_65535_files(self):
        """70,000 tiny files: a ZIP64 end record and its locator, and no entry with a ZIP64
        field."""
        for folder in range(70):
            os.makedirs(self.path("in", "d%02d" % folder))
            for i in range(1000):
                with open(self.path("in", "d%02d" % folder, "f%04d.txt" % i), "wb") as f:
                    f.write(b"%d/%d\n" % (folder, i))
        out, _ = self.seal()
        self.unzip_test(out)
        self.assertEqual(end_records(out), (0xFFFF, True))
        with zipfile.ZipFile(out) as z:
            infos = z.infolist()
            self.assertEqual(len(infos), 70070)
            self.assertFalse([i.filename for i in infos if ZIP64_FIELD in extra_ids(i.extra)])
            self.assertEqual(z.read("d69/f0999.txt"), b"69/999\n")


class LargeFiles(StreamTest):
    """Files above the whole-file limit (32 MiB) are streamed."""

    def test_streamed_deflate_and_stored_when_it_does_not_help(self):
        text = b"".join(b"line %d of a long text file\n" % i for i in range(1500000))
        noise = os.urandom(34 << 20)
        self.write("log.txt", text)
        self.write("noise.bin", noise)
        self.write("small.txt", b"after the others\n")
        out, _ = self.seal()
        self.unzip_test(out)
        with zipfile.ZipFile(out) as z:
            infos = {i.filename: i for i in z.infolist()}
            self.assertEqual(infos["log.txt"].compress_type, zipfile.ZIP_DEFLATED)
            # Deflate made it larger: written again, stored, over what was packed.
            self.assertEqual(infos["noise.bin"].compress_type, zipfile.ZIP_STORED)
            self.assertEqual(infos["noise.bin"].compress_size, len(noise))
            self.assertEqual(z.read("noise.bin"), noise)
            self.assertEqual(z.read("log.txt"), text)
            self.assertEqual(z.read("small.txt"), b"after the others\n")
        # Nothing is left behind the archive's end but the padding.
        with open(out, "rb") as f:
            data = f.read()
        end = data.rindex(b"PK\x05\x06")
        self.assertLess(len(data) - end - 22, 512)
        self.assertEqual(data[end + 22:].strip(b"\0"), b"")

    def test_streamed_lzma(self):
        # Mostly zeros: the encoder at its strongest setting is slow on anything else.
        text = b"start\n" + bytes(33 << 20) + b"end\n"
        self.write("records.txt", text)
        self.write("small.txt", b"x" * 100)
        out, _ = self.seal("--method", "lzma")
        with zipfile.ZipFile(out) as z:
            info = z.getinfo("records.txt")
            self.assertEqual(info.compress_type, zipfile.ZIP_LZMA)
            self.assertEqual(z.read("records.txt"), text)
            self.assertEqual(z.read("small.txt"), b"x" * 100)

    def test_a_file_that_changes_while_it_is_read_is_refused(self):
        """A file that grows or shrinks once the builder has opened it is refused, and nothing
        is written: its CRC and sizes in the archive could not be right."""
        size = 48 << 20
        out = self.path("sealed.exe")
        for change in ("grows", "shrinks"):
            with self.subTest(change=change):
                path = self.write("busy.bin", b"\x55" * size)
                child = subprocess.Popen([SEAL, "--stub", STUB, "-o", out, self.path("in")],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # Changed as soon as the builder holds the file open (its size taken).
                opened = False
                while not opened and child.poll() is None:
                    try:
                        links = [os.readlink("/proc/%d/fd/%s" % (child.pid, fd))
                                 for fd in os.listdir("/proc/%d/fd" % child.pid)]
                    except OSError:
                        links = []
                    opened = path in links
                if opened:
                    with open(path, "r+b") as f:
                        if change == "grows":
                            f.seek(0, 2)
                            f.write(b"more" * 1024)
                        else:
                            f.truncate(size // 2)
                _, stderr = child.communicate()
                self.assertTrue(opened, "the builder ended before the file could be changed")
                self.assertEqual(child.returncode, 1, stderr.decode())
                self.assertIn(b"busy.bin changed while it was read", stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.dir) if "kestro-seal" in n], [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seal", required=True)
    parser.add_argument("--stub", required=True)
    args, rest = parser.parse_known_args()
    SEAL, STUB = os.path.abspath(args.seal), os.path.abspath(args.stub)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
