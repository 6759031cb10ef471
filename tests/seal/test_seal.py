#!/usr/bin/env python3
"""The builder, kestro-seal, checked from outside: archives made by Info-ZIP zip, bsdtar,
7-Zip and Python are sealed into a small PE32 test stub, and the results are read back with
unzip, 7z, Python zipfile, an independent reading of the PE headers and StubRecord, and a
model of the stub's own record walk (local headers in file order, CRC and sizes taken from
each local header, 16 bytes skipped after data when bit 3 is set)."""

import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

from pe_resources import (RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, icon_file,
                          read_resources, version_strings)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "whole"))
from kestro import handmade_zip, unicode_path_field  # noqa: E402

SEAL = None
STUB = None
REAL_STUB = None
WINE = False

MARKER = b"JOV\x01sfx\x02"
SIG_LOCAL, SIG_CENTRAL, SIG_END = b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06"
SIG_SPAN, SIG_SINGLE = b"PK\x07\x08", b"PK00"

SFX = dict(OVERWRITE=0x2, TITLE=0x10, PASSWORD=0x100, AUTO=0x200, CRC_AFTER_HEADERS=0x800,
           SPANNED=0x1000, LAST_DISK_EXE=0x8000, TITLE_CAPTION=0x40000, PROMPT_YESNO=0x80000,
           PROMPT_OKCANCEL=0x100000, SILENT=0x1000000, RUN_AFTER=0x2000000, RUN_IN_TEMP=0x4000000)


# --- reading a sealed file independently ------------------------------------------------

def read_record(data):
    at = data.index(MARKER)
    assert data.count(MARKER) >= 1
    fields = struct.unpack_from("<8sIIIIII II HH II H I H", data, at)
    names = ["marker", "ImageCrc", "ArchiveOffset", "SettingsOffset", "EndRecordOffset",
             "TotalSize", "Flags", "r32", "r36", "r40", "BuildComplete", "r44", "r48", "r52",
             "EntryPointRva", "r58"]
    record = dict(zip(names, fields))
    record["at"] = at
    return record


def read_pe(data):
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[lfanew:lfanew + 4] == b"PE\0\0"
    count, = struct.unpack_from("<H", data, lfanew + 6)
    opt_size, = struct.unpack_from("<H", data, lfanew + 20)
    opt = lfanew + 24
    pe = dict(lfanew=lfanew, count=count,
              entry=struct.unpack_from("<I", data, opt + 16)[0],
              section_alignment=struct.unpack_from("<I", data, opt + 32)[0],
              file_alignment=struct.unpack_from("<I", data, opt + 36)[0],
              image_size=struct.unpack_from("<I", data, opt + 56)[0],
              headers_size=struct.unpack_from("<I", data, opt + 60)[0],
              checksum=struct.unpack_from("<I", data, opt + 64)[0], checksum_at=opt + 64)
    sections = []
    for i in range(count):
        h = opt + opt_size + 40 * i
        name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, h)
        characteristics, = struct.unpack_from("<I", data, h + 36)
        sections.append(dict(name=name, vsize=vsize, va=va, rsize=rsize, raw=raw,
                             characteristics=characteristics))
    pe["sections"] = sections
    return pe


def stub_image_crc(data, archive_offset, after_headers):
    """The image check as the stub makes it: the first marker below ArchiveOffset, its 4
    following bytes taken as 0, the CRC from 0 or from e_lfanew + 248."""
    block = bytearray(data[:archive_offset])
    at = bytes(block).index(MARKER)
    block[at + 8:at + 12] = b"\0\0\0\0"
    start = struct.unpack_from("<I", block, 0x3C)[0] + 248 if after_headers else 0
    return zlib.crc32(bytes(block[start:])) & 0xFFFFFFFF


def pe_checksum(data, checksum_at):
    total = 0
    padded = data + (b"\0" if len(data) % 2 else b"")
    for i in range(0, len(padded), 2):
        word = 0 if checksum_at <= i < checksum_at + 4 else padded[i] | (padded[i + 1] << 8)
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


class Disks:
    """Reads parts (disks) the way the stub's archive file does: a read that comes up short
    at the end of a part leaves the rest to the next part only when the reader asks."""

    def __init__(self, parts, start):
        self.parts, self.disk, self.pos = parts, 0, start

    def read(self, n):
        piece = self.parts[self.disk][self.pos:self.pos + n]
        self.pos += len(piece)
        return piece

    def seek(self, n):
        self.pos += n

    def next_disk(self):
        self.disk += 1
        if self.disk >= len(self.parts):
            raise AssertionError("the walk ran past the last disk")
        self.pos = 0


def walk_like_stub(parts, start, spanned=False):
    """Extracts every entry by the rules of the stub's walker and returns {name: bytes}."""
    d = Disks(parts, start)
    found = {}

    def read_again_on_next_disk(n):
        piece = d.read(n)
        if len(piece) < n:
            assert spanned, "short read in an archive that is not spanned"
            d.next_disk()
            piece = d.read(n)
            assert len(piece) == n, "short read after a disk change"
        return piece

    while True:
        sig = read_again_on_next_disk(4)
        if sig == SIG_LOCAL:
            header = read_again_on_next_disk(26)
            flags, method, _, _, crc, csize, usize, nlen, elen = struct.unpack(
                "<2xHHHHIIIHH", header)
            name = d.read(nlen)
            assert len(name) == nlen, "name cut by the end of a disk"
            extra = d.read(elen)
            assert len(extra) == elen, "extra field cut by the end of a disk"
            wide = 0xFFFFFFFF in (csize, usize)
            if wide:
                # Both sizes from the ZIP64 field, uncompressed first.
                at = 0
                while extra[at:at + 2] != b"\x01\x00":
                    assert at + 4 <= len(extra), f"no ZIP64 field for {name!r}"
                    at += 4 + struct.unpack_from("<H", extra, at + 2)[0]
                usize, csize = struct.unpack_from("<QQ", extra, at + 4)
            if name and name[-1:] in (b"/", b"\\"):
                if usize == 0 and csize > 0:
                    d.seek(csize)
                found[name] = None
            else:
                data = bytearray()
                remaining = csize
                while remaining:
                    chunk = d.read(min(2048, remaining))
                    if not chunk:
                        assert spanned, "entry data cut short"
                        d.next_disk()
                        continue
                    data += chunk
                    remaining -= len(chunk)
                if flags & 1:
                    found[name] = ("encrypted", bytes(data))
                else:
                    content = zlib.decompress(bytes(data), -15) if method == 8 else bytes(data)
                    assert method in (0, 8)
                    assert zlib.crc32(content) & 0xFFFFFFFF == crc, f"bad CRC for {name!r}"
                    assert len(content) == usize, f"bad size for {name!r}"
                    found[name] = content
            if flags & 8:
                d.seek(24 if wide else 16)
        elif sig == SIG_SPAN and spanned:
            continue
        elif sig == SIG_CENTRAL:
            if spanned:
                return found
            header = d.read(42)
            assert len(header) == 42
            nlen, elen, clen = struct.unpack_from("<HHH", header, 24)
            assert len(d.read(nlen)) == nlen
            d.seek(elen + clen)
        elif sig == SIG_END:
            assert len(d.read(18)) == 18
            return found
        elif sig == SIG_SINGLE:
            continue
        elif sig == b"PK\x06\x06":
            size, = struct.unpack("<Q", d.read(8))
            d.seek(size)
        elif sig == b"PK\x06\x07":
            d.seek(16)
        else:
            assert spanned, f"unexpected signature {sig!r}"


def extra_ids(extra):
    ids, at = [], 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        ids.append(tag)
        at += 4 + size
    return ids


def uses_zip64(path):
    """A ZIP64 field in a local or central header, or a ZIP64 end record."""
    with open(path, "rb") as f:
        data = f.read()
    for signature, fixed in ((b"PK\x03\x04", 30), (b"PK\x01\x02", 46)):
        at = data.find(signature)
        while at >= 0:
            nlen, elen = struct.unpack_from("<HH", data, at + fixed - (4 if fixed == 30 else 18))
            extra = data[at + fixed + nlen:at + fixed + nlen + elen]
            if 1 in extra_ids(extra):
                return True
            at = data.find(signature, at + 4)
    return b"PK\x06\x06" in data


# --- fixtures ---------------------------------------------------------------------------

class Unseekable(io.RawIOBase):
    def __init__(self):
        self.buffer = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buffer += b
        return len(b)


def make_tree(root):
    """A small tree: text that compresses, random bytes that do not, an empty file, a
    nested folder and an empty folder."""
    os.makedirs(os.path.join(root, "docs", "deep"))
    os.makedirs(os.path.join(root, "empty"))
    with open(os.path.join(root, "readme.txt"), "wb") as f:
        f.write(b"".join(b"line %d of the readme\r\n" % i for i in range(3000)))
    with open(os.path.join(root, "docs", "random.bin"), "wb") as f:
        f.write(os.urandom(70000))
    with open(os.path.join(root, "docs", "deep", "empty.txt"), "wb"):
        pass
    with open(os.path.join(root, "docs", "deep", "small.txt"), "wb") as f:
        f.write(b"small")


def contents_by_python(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename.encode("cp437") if not i.flag_bits & 0x800 else i.filename.encode():
                (None if i.is_dir() else z.read(i)) for i in z.infolist()}


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class SealTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestro-seal-test.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def seal(self, archive, *options, output="sealed.exe", expect_ok=True, stub=None):
        out = self.path(output)
        # Tests seal into the same name again and again: --force replaces the earlier file.
        result = run([SEAL, "--force", "--stub", stub or STUB, "-o", out, archive, *options])
        if expect_ok:
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            with open(out, "rb") as f:
                return f.read(), result
        return None, result

    def tree(self):
        root = self.path("tree")
        if not os.path.isdir(root):
            make_tree(root)
        return root

    def zip_with_infozip(self, name="infozip.zip", *flags):
        out = self.path(name)
        result = run(["zip", "-q", "-r", *flags, out, "."], cwd=self.tree())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return out

    def zip_piped(self, name="piped.zip", *flags):
        out = self.path(name)
        with open(out, "wb") as f:
            zipper = subprocess.Popen(["zip", "-q", "-r", *flags, "-", "."], cwd=self.tree(),
                                      stdout=subprocess.PIPE)
            # Through a pipe, so that zip cannot seek back and writes data descriptors.
            shutil.copyfileobj(zipper.stdout, f)
            zipper.stdout.close()
            self.assertEqual(zipper.wait(), 0)
        return out

    def zip_with_bsdtar(self, name="bsdtar.zip"):
        out = self.path(name)
        result = run(["bsdtar", "-a", "-cf", out, "."], cwd=self.tree())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return out

    def zip_with_7z(self, name="7z.zip"):
        out = self.path(name)
        result = run(["7z", "a", "-tzip", "-bd", out, "."], cwd=self.tree())
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        return out

    def zip_with_python_stream(self, name="python-stream.zip"):
        stream = Unseekable()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            for folder, _, files in sorted(os.walk(self.tree())):
                for file in sorted(files):
                    full = os.path.join(folder, file)
                    arcname = os.path.relpath(full, self.tree())
                    with open(full, "rb") as src, z.open(arcname, "w") as dst:
                        shutil.copyfileobj(src, dst)
        out = self.path(name)
        with open(out, "wb") as f:
            f.write(stream.buffer)
        return out

    def check_sealed(self, sealed, original):
        """A sealed file that every reader opens, with the same entries as the original."""
        path = self.path("check.exe")
        with open(path, "wb") as f:
            f.write(sealed)
        result = run(["unzip", "-tq", path])
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        result = run(["7z", "t", "-tzip", path])
        # 7-Zip warns about the zero padding after the end record; errors are what count.
        self.assertLessEqual(result.returncode, 1, result.stdout.decode())
        self.assertIn(b"Everything is Ok", result.stdout)
        expected = contents_by_python(original)
        self.assertEqual(contents_by_python(path), expected)
        record = read_record(sealed)
        walked = walk_like_stub([sealed], record["ArchiveOffset"])
        self.assertEqual({k: v for k, v in walked.items()},
                         {k: v for k, v in expected.items()})
        return record


# --- the tests --------------------------------------------------------------------------

class ArchivesFromOtherTools(SealTest):
    """Archives from every tool, streamed ones included, come out readable by every reader
    and by the stub's own walk."""

    def test_each_tool(self):
        makers = [
            ("Info-ZIP zip", lambda: self.zip_with_infozip()),
            ("Info-ZIP zip, stored", lambda: self.zip_with_infozip("stored.zip", "-0")),
            ("Info-ZIP zip to a pipe", lambda: self.zip_piped()),
            ("bsdtar", lambda: self.zip_with_bsdtar()),
            ("7-Zip", lambda: self.zip_with_7z()),
            ("Python zipfile, unseekable", lambda: self.zip_with_python_stream()),
        ]
        for label, make in makers:
            with self.subTest(label):
                original = make()
                sealed, _ = self.seal(original)
                self.check_sealed(sealed, original)

    def test_zip64_from_each_tool_is_sealed_without_zip64_records(self):
        # Entries and archives this small need no 64-bit field: the sealed file carries none,
        # so every stub reads it as it reads any archive.
        def python_zip64(streamed=False):
            out = self.path("python64s.zip" if streamed else "python64.zip")
            stream = Unseekable() if streamed else open(out, "wb")
            with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
                for folder, _, files in sorted(os.walk(self.tree())):
                    for file in sorted(files):
                        full = os.path.join(folder, file)
                        with open(full, "rb") as src, \
                                z.open(os.path.relpath(full, self.tree()), "w",
                                       force_zip64=True) as dst:
                            shutil.copyfileobj(src, dst)
            if streamed:
                with open(out, "wb") as f:
                    f.write(stream.buffer)
            else:
                stream.close()
            return out

        def bsdtar_zip64():
            out = self.path("bsdtar64.zip")
            result = run(["bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf", out, "."],
                         cwd=self.tree())
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            return out

        makers = [
            ("Info-ZIP zip -fz", lambda: self.zip_with_infozip("fz.zip", "-fz")),
            # (Info-ZIP zip 3.0 writes -fz to a pipe with a central directory offset of all
            # ones and no ZIP64 end record: no reader opens that.)
            ("Python force_zip64", python_zip64),
            ("Python force_zip64, streamed", lambda: python_zip64(streamed=True)),
            ("bsdtar zip64", bsdtar_zip64),
        ]
        for label, make in makers:
            with self.subTest(label):
                original = make()
                self.assertTrue(uses_zip64(original), label)
                sealed, _ = self.seal(original)
                self.check_sealed(sealed, original)
                at = read_record(sealed)["ArchiveOffset"]
                path = self.path("check.exe")
                self.assertFalse(uses_zip64(path))
                for info in zipfile.ZipFile(path).infolist():
                    offset = info.header_offset
                    self.assertNotIn(b"\xff\xff\xff\xff", sealed[offset + 18:offset + 26])
                self.assertNotIn(b"PK\x06\x06", sealed[at:])
                self.assertNotIn(b"PK\x06\x07", sealed[at:])

    def test_streamed_entries_get_crc_and_sizes_in_their_local_headers(self):
        for original in (self.zip_piped(), self.zip_with_python_stream(), self.zip_with_bsdtar()):
            with self.subTest(os.path.basename(original)):
                with open(original, "rb") as f:
                    raw = f.read()
                with zipfile.ZipFile(original) as z:
                    streamed = [i for i in z.infolist() if not i.is_dir()
                                and struct.unpack_from("<H", raw, i.header_offset + 6)[0] & 8]
                self.assertTrue(streamed, "the fixture must hold streamed entries")
                sealed, _ = self.seal(original)
                path = self.path("streamed.exe")
                with open(path, "wb") as f:
                    f.write(sealed)
                with zipfile.ZipFile(path) as z:
                    for entry in streamed:
                        at = z.getinfo(entry.filename).header_offset
                        before = struct.unpack_from("<HHHHIII", raw, entry.header_offset + 6)
                        after = struct.unpack_from("<HHHHIII", sealed, at + 6)
                        self.assertEqual(before[4], 0, "a streamed entry without its CRC")
                        # Flags, method, time and date as the tool wrote them; CRC and sizes in.
                        self.assertEqual(after[:4], before[:4])
                        self.assertEqual(after[4:], (entry.CRC, entry.compress_size, entry.file_size))

    def test_descriptor_without_signature_is_rewritten_with_it(self):
        # A streamed entry whose 12-byte data descriptor has no signature: the stub skips 16
        # bytes after the data, so the builder must re-lay the entry.
        payload = b"descriptor test " * 50
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        data = comp.compress(payload) + comp.flush()
        crc = zlib.crc32(payload)
        archive = bytearray()
        entries = []
        for name in (b"one.txt", b"two.txt"):
            offset = len(archive)
            archive += struct.pack("<4sHHHHHIIIHH", SIG_LOCAL, 20, 8, 8, 0x6000, 0x5821, 0, 0, 0,
                                   len(name), 0) + name + data
            archive += struct.pack("<III", crc, len(data), len(payload))  # no signature
            entries.append((name, offset))
        central = len(archive)
        for name, offset in entries:
            archive += struct.pack("<4sHHHHHHIIIHHHHHII", SIG_CENTRAL, 20, 20, 8, 8, 0x6000,
                                   0x5821, crc, len(data), len(payload), len(name), 0, 0, 0, 0,
                                   0, offset) + name
        archive += struct.pack("<4sHHHHIIH", SIG_END, 0, 0, 2, 2, len(archive) - central,
                               central, 0)
        original = self.path("nosig.zip")
        with open(original, "wb") as f:
            f.write(archive)
        sealed, _ = self.seal(original)
        record = self.check_sealed(sealed, original)
        at = record["ArchiveOffset"] + 30 + len(b"one.txt") + len(data)
        self.assertEqual(sealed[at:at + 16], struct.pack("<4sIII", SIG_SPAN, crc, len(data),
                                                         len(payload)))

    def test_folder_is_zipped_and_sealed(self):
        sealed, _ = self.seal(self.tree())
        reference = self.zip_with_infozip("reference.zip")
        self.check_sealed(sealed, reference)

    def test_archive_with_bytes_in_front(self):
        # Offsets that count from the archive's own start, not from the file's: Info-ZIP
        # reads such files after a warning; the sealed copy must be clean.
        original = self.zip_with_infozip()
        prefixed = self.path("prefixed.zip")
        with open(prefixed, "wb") as f, open(original, "rb") as src:
            f.write(b"\x90" * 1000 + src.read())
        sealed, _ = self.seal(prefixed)
        self.check_sealed(sealed, original)

    def test_encrypted_streamed_entries_keep_their_flags_and_decrypt(self):
        original = self.zip_piped("encrypted.zip", "-P", "secret")
        sealed, result = self.seal(original)
        self.assertIn(b"--password-prompt", result.stderr)
        path = self.path("enc.exe")
        with open(path, "wb") as f:
            f.write(sealed)
        result = run(["unzip", "-tq", "-P", "secret", path])
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        with open(original, "rb") as f:
            raw = f.read()
        record = read_record(sealed)
        self.assertEqual(sealed[record["ArchiveOffset"] + 6:record["ArchiveOffset"] + 14],
                         raw[6:14], "flags, method and time as the encrypting tool wrote them")
        walked = walk_like_stub([sealed], record["ArchiveOffset"])
        self.assertTrue(all(v is None or v[0] == "encrypted" for v in walked.values()))
        sealed, result = self.seal(original, "--password-prompt")
        self.assertEqual(result.stderr, b"")
        self.assertTrue(read_record(sealed)["Flags"] & SFX["PASSWORD"])

    def test_name_of_exactly_200_bytes_is_accepted(self):
        original = self.path("n200.zip")
        with zipfile.ZipFile(original, "w") as z:
            z.writestr("d/" + "n" * 198, b"x")
        sealed, _ = self.seal(original)
        self.check_sealed(sealed, original)

    def test_names_come_out_in_one_clear_form(self):
        """UTF-8 names leave with bit 11 (from a Unicode Path field, from a Unix name that is
        UTF-8, or marked already); OEM names stay as they are; a warning only where the
        encoding cannot be told."""
        big = "語".encode() * 70  # 210 bytes: more than a header name may have
        cases = [
            # label, entry, expected (name, bit 11, field kept), warned
            ("Python, bit 11", dict(name="café.txt".encode(), flags=0x800),
             ("café.txt".encode(), True, False), False),
            ("Unix, raw UTF-8", dict(name="日本/語.txt".encode(), host=3),
             ("日本/語.txt".encode(), True, False), False),
            ("Unicode Path field", dict(name=b"Gr\x94\xe1e.txt",
                                        extra=unicode_path_field(b"Gr\x94\xe1e.txt",
                                                                 "Größe.txt".encode())),
             ("Größe.txt".encode(), True, False), False),
            ("stale Unicode Path field", dict(name=b"Gr\x94\xe1e.txt",
                                              extra=unicode_path_field(b"Gr\x94\xe1e.txt",
                                                                       "x.txt".encode(), 1, 1)),
             (b"Gr\x94\xe1e.txt", False, True), False),
            ("field name too long for a header", dict(name=b"short.txt",
                                                      extra=unicode_path_field(b"short.txt", big)),
             (b"short.txt", False, True), False),
            ("DOS, OEM bytes", dict(name=b"caf\x82.txt"), (b"caf\x82.txt", False, False), False),
            ("Unix, not UTF-8", dict(name=b"caf\xe9.txt", host=3),
             (b"caf\xe9.txt", False, False), True),
            ("bit 11, not UTF-8", dict(name=b"caf\xe9.txt", flags=0x800),
             (b"caf\xe9.txt", True, False), True),
            ("Unicode Path field, not UTF-8", dict(name=b"cafe.txt",
                                                   extra=unicode_path_field(b"cafe.txt", b"caf\xe9.txt")),
             (b"cafe.txt", False, True), True),
        ]
        for label, entry, (name, utf8, field_kept), warned in cases:
            with self.subTest(label):
                entry = dict(entry, data=b"payload")
                original = handmade_zip(self.path("names.zip"), [entry])
                sealed, result = self.seal(original)
                self.assertEqual(b"warning" in result.stderr, warned, result.stderr)
                record = read_record(sealed)
                at = record["ArchiveOffset"]
                self.assertEqual(sealed[at:at + 4], SIG_LOCAL)
                flags, = struct.unpack_from("<H", sealed, at + 6)
                name_length, extra_length = struct.unpack_from("<HH", sealed, at + 26)
                self.assertEqual(sealed[at + 30:at + 30 + name_length], name)
                self.assertEqual(bool(flags & 0x800), utf8)
                extra = sealed[at + 30 + name_length:at + 30 + name_length + extra_length]
                self.assertEqual(b"\x75\x70" in extra[:2], field_kept)
                if label == "bit 11, not UTF-8":
                    continue  # Python refuses such an archive as a whole, as the stub does
                # The central directory says the same; every reader still opens the file.
                with zipfile.ZipFile(io.BytesIO(sealed)) as z:
                    info, = z.infolist()
                    self.assertEqual(bool(info.flag_bits & 0x800), utf8)
                    self.assertEqual(z.read(info), b"payload")
                path = self.path("check.exe")
                with open(path, "wb") as f:
                    f.write(sealed)
                self.assertEqual(run(["unzip", "-tq", path]).returncode, 0)

    def test_info_zip_folder_names_get_bit_11(self):
        tree = self.path("unicode-tree")
        for name in ("Größe.txt", "Привет/мир.txt", "日本/語.txt", "😀.txt", "plain.txt"):
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(name.encode())
        for label, source in (("folder", tree), ("Info-ZIP archive", None)):
            with self.subTest(label):
                if source is None:
                    source = self.path("infozip-utf8.zip")
                    result = run(["zip", "-q", "-r", source, "."], cwd=tree,
                                 env=dict(os.environ, LC_ALL="C.UTF-8"))
                    self.assertEqual(result.returncode, 0)
                sealed, result = self.seal(source)
                self.assertNotIn(b"warning", result.stderr)
                with zipfile.ZipFile(io.BytesIO(sealed)) as z:
                    for info in z.infolist():
                        ascii_name = all(ord(c) < 0x80 for c in info.filename)
                        self.assertEqual(bool(info.flag_bits & 0x800), not ascii_name,
                                         info.filename)
                        if not info.is_dir():
                            self.assertEqual(z.read(info), info.filename.lstrip("./").encode())

    def test_names_the_stub_refuses_are_sealed_with_a_warning(self):
        cases = [
            ("", b"is empty"),
            ("../up.txt", b"leads out"),
            ("a/. ./b", b"leads out"),
            ("C:/x.txt", b"drive letter"),
            ("//server/share/x", b"root"),
            ("NUL", b"device"),
            ("sub/nul .txt", b"device"),
            ("Com3.log", b"device"),
            ("lpt\u00b9", b"device"),
            ("conout$", b"device"),
        ]
        for name, says in cases:
            with self.subTest(name=name):
                original = self.path("warn.zip")
                with zipfile.ZipFile(original, "w") as z:
                    z.writestr("fine.txt", b"x")
                    z.writestr(zipfile.ZipInfo(name), b"y")
                sealed, result = self.seal(original)
                self.assertIn(b"warning: ", result.stderr)
                self.assertIn(b"entry \"", result.stderr)
                self.assertIn(says, result.stderr)
                self.assertEqual(result.stderr.count(b"unsafe name"), 1, result.stderr)
        # Names close to those, and a harmless archive, make no such warning.
        original = self.path("fine.zip")
        with zipfile.ZipFile(original, "w") as z:
            for name in ("nul1.txt", "a.con", "COM10", "..a", "console/x", "sub.con/y"):
                z.writestr(name, b"z")
        sealed, result = self.seal(original)
        self.assertNotIn(b"unsafe name", result.stderr)

    def test_empty_archive(self):
        original = self.path("empty.zip")
        zipfile.ZipFile(original, "w").close()
        sealed, _ = self.seal(original)
        # unzip and 7z refuse empty archives behind a stub; Python and the stub's walk read it.
        path = self.path("empty.exe")
        with open(path, "wb") as f:
            f.write(sealed)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.infolist(), [])
        record = read_record(sealed)
        self.assertEqual(walk_like_stub([sealed], record["ArchiveOffset"]), {})
        self.assertEqual(record["TotalSize"], 0)
        self.assertEqual(record["EndRecordOffset"], record["ArchiveOffset"])


class LayoutAndRecord(SealTest):
    """The sealed file's layout and every StubRecord field, read independently."""

    def test_layout_section_and_record(self):
        original = self.zip_with_infozip()
        with open(STUB, "rb") as f:
            stub = f.read()
        stub_pe = read_pe(stub)
        sealed, _ = self.seal(original, "--folder", "C:\\Target", "--message", "Hello\nthere",
                              "--title", "My title", "--info", "Info text")
        pe = read_pe(sealed)
        record = read_record(sealed)
        settings = b"C:\\Target\0\0Hello\nthere\0My title\0Info text\0"

        self.assertEqual(sealed.count(MARKER), 1)
        self.assertEqual(record["SettingsOffset"] % 512, 0)
        self.assertGreaterEqual(record["SettingsOffset"], len(stub))
        self.assertEqual(sealed[record["SettingsOffset"]:record["ArchiveOffset"]], settings)
        self.assertEqual(sealed[record["ArchiveOffset"]:record["ArchiveOffset"] + 4], SIG_LOCAL)
        self.assertEqual(sealed[record["EndRecordOffset"]:record["EndRecordOffset"] + 4], SIG_END)
        with zipfile.ZipFile(original) as z:
            self.assertEqual(record["TotalSize"], sum(i.file_size for i in z.infolist()))
        self.assertEqual(record["Flags"], SFX["TITLE"] | SFX["CRC_AFTER_HEADERS"])
        self.assertEqual(record["BuildComplete"], 0xFFFF)
        self.assertEqual(record["r44"], 8)
        self.assertEqual([record[k] for k in ("r32", "r36", "r40", "r48", "r52", "r58")], [0] * 6)
        self.assertEqual(record["EntryPointRva"], stub_pe["entry"])
        self.assertEqual(pe["entry"], stub_pe["entry"])
        self.assertEqual(record["ImageCrc"],
                         stub_image_crc(sealed, record["ArchiveOffset"], True))

        # The last section: settings mapped, archive in the file only.
        self.assertEqual(pe["count"], stub_pe["count"] + 1)
        self.assertEqual(pe["sections"][:-1], stub_pe["sections"])
        last = pe["sections"][-1]
        self.assertEqual(last["name"], b"_kestro_")
        self.assertEqual(last["raw"], record["SettingsOffset"])
        self.assertEqual(last["vsize"], len(settings))
        self.assertEqual(last["characteristics"], 0xE2000040)
        self.assertEqual(last["raw"] + last["rsize"], len(sealed))
        self.assertEqual(len(sealed) % 512, 0)
        end_of_previous = max(s["va"] + (s["vsize"] or s["rsize"]) for s in stub_pe["sections"])
        alignment = pe["section_alignment"]
        self.assertEqual(last["va"], -(-end_of_previous // alignment) * alignment)
        self.assertEqual(pe["image_size"], -(-(last["va"] + last["vsize"]) // alignment) * alignment)
        # Zero padding after the end record and its comment.
        end = record["EndRecordOffset"]
        comment_length, = struct.unpack_from("<H", sealed, end + 20)
        self.assertEqual(sealed[end + 22 + comment_length:], b"\0" * (len(sealed) - end - 22 - comment_length))
        # The stub itself is unchanged but for the fields the builder writes: section
        # count, image size, checksum, the new section header and the record's values.
        opt = pe["lfanew"] + 24
        new_header = opt + struct.unpack_from("<H", stub, pe["lfanew"] + 20)[0] + 40 * stub_pe["count"]
        written = [(pe["lfanew"] + 6, 2), (opt + 56, 4), (pe["checksum_at"], 4),
                   (new_header, 40), (record["at"] + 8, 52)]
        expected = bytearray(stub)
        for at, size in written:
            expected[at:at + size] = sealed[at:at + size]
        self.assertEqual(sealed[:len(stub)], bytes(expected))
        self.assertEqual(sealed[len(stub):record["SettingsOffset"]],
                         b"\0" * (record["SettingsOffset"] - len(stub)))

    def test_stored_offsets_count_from_the_start_of_the_file(self):
        original = self.zip_with_infozip()
        sealed, _ = self.seal(original)
        record = read_record(sealed)
        base = record["ArchiveOffset"]
        with zipfile.ZipFile(original) as z:
            before = {i.filename: i.header_offset for i in z.infolist()}
        path = self.path("offsets.exe")
        with open(path, "wb") as f:
            f.write(sealed)
        # Python checks each local header where the central directory says.
        with zipfile.ZipFile(path) as z:
            after = {i.filename: i.header_offset for i in z.infolist()}
            self.assertIsNone(z.testzip())
        self.assertEqual(after, {name: offset + base for name, offset in before.items()})
        end = record["EndRecordOffset"]
        size, offset = struct.unpack_from("<II", sealed, end + 12)
        self.assertEqual(offset + size, end)
        self.assertEqual(sealed[offset:offset + 4], SIG_CENTRAL)

    def test_flags_of_each_option(self):
        original = self.zip_with_infozip()
        A = SFX["CRC_AFTER_HEADERS"]  # the default
        cases = [
            ([], A),
            (["--overwrite"], A | SFX["OVERWRITE"]),
            (["--title", "T"], A | SFX["TITLE"]),
            (["--title-caption"], A | SFX["TITLE_CAPTION"]),
            (["--password-prompt"], A | SFX["PASSWORD"]),
            (["--auto"], A | SFX["AUTO"]),
            (["--crc-after-headers"], A),
            (["--message", "m", "--message-buttons", "ok"], A),
            (["--message", "m", "--message-buttons", "yesno"], A | SFX["PROMPT_YESNO"]),
            (["--message", "m", "--message-buttons", "okcancel"],
             A | SFX["PROMPT_YESNO"] | SFX["PROMPT_OKCANCEL"]),
            (["--flags-extra", "28"], A | 0x28),
            (["--auto", "--overwrite", "--flags-extra", "8"],
             A | SFX["AUTO"] | SFX["OVERWRITE"] | 8),
            (["--silent"], A | SFX["AUTO"] | SFX["SILENT"]),
            (["--run", "readme.txt"], A | SFX["RUN_AFTER"]),
            (["--run", "readme.txt", "--run-in-temp"], A | SFX["RUN_AFTER"] | SFX["RUN_IN_TEMP"]),
        ]
        # Every row again with the full-image check: the default image check leaves the PE
        # headers out (signing rewrites them), --crc-full-image takes that bit away.
        cases += [(options + ["--crc-full-image"], flags & ~SFX["CRC_AFTER_HEADERS"])
                  for options, flags in cases]
        cases += [(["--crc-full-image", "--crc-after-headers"], SFX["CRC_AFTER_HEADERS"])]
        for options, flags in cases:
            with self.subTest(options=options):
                sealed, _ = self.seal(original, *options)
                self.assertEqual(read_record(sealed)["Flags"], flags)

    def test_run_after_command_is_the_second_settings_string(self):
        # Without --run the line stays empty, as in every file sealed before it existed.
        original = self.zip_with_infozip()
        for options, line in (([], b""),
                              (["--run", "docs/deep/small.txt"], b"docs/deep/small.txt|"),
                              (["--run", "DOCS\\DEEP\\SMALL.TXT", "--run-arg", "/q", "--run-arg",
                                "a b", "--run-arg", "", "--run-arg", 'x"y\\'],
                               b'DOCS\\DEEP\\SMALL.TXT|/q "a b" "" "x\\"y\\\\"')):
            with self.subTest(options=options):
                sealed, _ = self.seal(original, "--folder", "F", *options)
                record = read_record(sealed)
                settings = sealed[record["SettingsOffset"]:record["ArchiveOffset"]]
                self.assertEqual(settings, b"F\0" + line + b"\0\0\0\0")

    def test_run_path_refusals(self):
        original = self.zip_with_infozip()
        # A path the stub would refuse is refused input (1); run options without --run are
        # a usage error (2).
        for options, code in ((["--run", "../readme.txt"], 1), (["--run", "docs/../../readme.txt"], 1),
                              (["--run", "C:readme.txt"], 1), (["--run", "/readme.txt"], 1),
                              (["--run", "docs/"], 1), (["--run", "missing.exe"], 1),
                              (["--run", "a|b"], 1), (["--run-in-temp"], 2), (["--run-arg", "x"], 2)):
            with self.subTest(options=options):
                _, result = self.seal(original, *options, expect_ok=False)
                self.assertEqual(result.returncode, code, options)
                self.assertFalse(os.path.exists(self.path("sealed.exe")))

    def test_a_program_to_run_or_its_argument_beyond_ascii_is_refused(self):
        # The stub starts the program with the command's bytes in the ANSI code page: a
        # UTF-8 name there never matched the file it wrote ("was not unzipped by this run").
        archive = self.path("named.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("caf\u00e9.exe", b"MZ")
            z.writestr("setup.exe", b"MZ")
        for options, named in ((["--run", "caf\u00e9.exe"], "--run caf\u00e9.exe"),
                               (["--run", "setup.exe", "--run-arg", "Gr\u00f6\u00dfe"],
                                "--run-arg Gr\u00f6\u00dfe")):
            with self.subTest(options=options):
                _, result = self.seal(archive, *options, expect_ok=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(named + " is not ASCII", result.stderr.decode())
                self.assertFalse(os.path.exists(self.path("sealed.exe")))
        self.seal(archive, "--run", "setup.exe", "--run-arg", "/q")

    def test_switches_that_empty_fields(self):
        original = self.zip_with_infozip()
        sealed, _ = self.seal(original, "--no-crc", "--no-end-check", "--incomplete")
        record = read_record(sealed)
        self.assertEqual((record["ImageCrc"], record["EndRecordOffset"], record["BuildComplete"]),
                         (0, 0, 0))
        self.assertNotEqual(record["ArchiveOffset"], 0)

    def test_image_crc_as_the_stub_computes_it(self):
        original = self.zip_with_infozip()
        for options, after in ((["--message", "x", "--crc-full-image"], False),
                               (["--message", "x"], True), (["--crc-after-headers"], True)):
            with self.subTest(options=options):
                sealed, _ = self.seal(original, *options)
                record = read_record(sealed)
                crc = stub_image_crc(sealed, record["ArchiveOffset"], after)
                self.assertEqual(record["ImageCrc"], crc)
                # A changed byte below the archive changes the CRC; the archive does not count.
                damaged = bytearray(sealed)
                damaged[record["SettingsOffset"] - 1] ^= 1
                self.assertNotEqual(stub_image_crc(bytes(damaged), record["ArchiveOffset"], after), crc)
                damaged = bytearray(sealed)
                damaged[record["ArchiveOffset"] + 40] ^= 1
                self.assertEqual(stub_image_crc(bytes(damaged), record["ArchiveOffset"], after), crc)

    def test_pe_checksum_is_right_when_the_crc_leaves_the_headers_out(self):
        original = self.zip_with_infozip()
        for options in (["--crc-after-headers"], []):
            sealed, _ = self.seal(original, *options)
            pe = read_pe(sealed)
            self.assertEqual(pe["checksum"], pe_checksum(sealed, pe["checksum_at"]))
        sealed, _ = self.seal(original, "--crc-full-image")
        self.assertEqual(read_pe(sealed)["checksum"], 0)


class Refusals(SealTest):
    """What the stub cannot extract is refused with a message and no output file."""

    def refused(self, archive, *options, stub=None, says=b"", code=1):
        out = self.path("refused.exe")
        sealed, result = self.seal(archive, *options, output="refused.exe", expect_ok=False,
                                   stub=stub)
        self.assertEqual(result.returncode, code)
        self.assertIn(b"error", result.stderr)
        self.assertIn(says, result.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith("refused")], [])

    def test_archives_the_stub_cannot_read(self):
        tree = self.tree()
        bzip2 = self.path("bzip2.zip")
        self.assertEqual(run(["zip", "-q", "-Z", "bzip2", bzip2, "readme.txt"], cwd=tree).returncode, 0)
        long_name = self.path("n201.zip")
        with zipfile.ZipFile(long_name, "w") as z:
            z.writestr("d/" + "n" * 199, b"x")
        ppmd = self.path("ppmd.zip")
        self.assertEqual(run(["7z", "a", "-tzip", "-bd", "-bso0", "-mm=PPMd", ppmd, "readme.txt"],
                             cwd=tree).returncode, 0)
        not_zip = self.path("not.zip")
        with open(not_zip, "wb") as f:
            f.write(b"this is not an archive" * 10)
        cases = [
            ("bzip2", bzip2, b"method 12"),
            ("PPMd", ppmd, b"method 98"),
            ("201-byte name", long_name, b"201 bytes"),
            ("not a ZIP", not_zip, b"not a ZIP"),
            ("missing file", self.path("nothing.zip"), b"cannot read"),
        ]
        for label, archive, says in cases:
            with self.subTest(label):
                self.refused(archive, says=says)

    def test_lzma_entries_are_sealed_in_a_file_of_the_extended_kind(self):
        lzma = self.path("lzma.zip")
        with zipfile.ZipFile(lzma, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("a.txt", b"abc" * 100)
        sealed, _ = self.seal(lzma)
        self.assertEqual(read_record(sealed)["r32"], 0x3145584B)
        with zipfile.ZipFile(io.BytesIO(sealed)) as z:
            self.assertEqual(z.read("a.txt"), b"abc" * 100)
        # A folder packed with LZMA is too; with Deflate it stays of the first form.
        tree = self.tree()
        sealed, _ = self.seal(tree, "--method", "lzma")
        self.assertEqual(read_record(sealed)["r32"], 0x3145584B)
        with zipfile.ZipFile(io.BytesIO(sealed)) as z:
            self.assertIn(14, {i.compress_type for i in z.infolist()})
        sealed, _ = self.seal(tree)
        self.assertEqual(read_record(sealed)["r32"], 0)
        # --method takes deflate or lzma, and lzma only for a folder.
        self.refused(tree, "--method", "bzip2", says=b"--method", code=2)
        self.refused(lzma, "--method", "lzma", says=b"zips a folder", code=2)

    def test_settings_over_their_room(self):
        original = self.zip_with_infozip()
        cases = [
            (["--folder", "f" * 261], b"--folder"),
            (["--message", "m" * 514], b"--message"),
            (["--title", "t" * 65], b"--title"),
            (["--info", "i" * 512], b"--info"),
            (["--folder", "f" * 260, "--message", "m" * 513, "--info", "i" * 511], b"1256"),
            (["--message-buttons", "maybe"], b"--message-buttons"),
        ]
        for options, says in cases:
            with self.subTest(options=[o[:20] for o in options]):
                # A kind of buttons that does not exist is a usage error (exit code 2).
                self.refused(original, *options, says=says,
                             code=2 if options[0] == "--message-buttons" else 1)
        # Exactly at capacity is fine.
        sealed, _ = self.seal(original, "--folder", "f" * 260, "--title", "t" * 64,
                              "--info", "i" * 511)
        record = read_record(sealed)
        self.assertEqual(record["ArchiveOffset"] - record["SettingsOffset"], 260 + 64 + 511 + 5)

    def test_stubs_that_cannot_be_sealed(self):
        original = self.zip_with_infozip()
        with open(STUB, "rb") as f:
            stub = f.read()
        at = stub.index(MARKER)
        no_marker = bytearray(stub)
        no_marker[at] ^= 0xFF
        two_markers = bytearray(stub)
        two_markers[-64:-56] = MARKER
        sealed_already, _ = self.seal(original)
        not_pe = b"MZ" + b"\0" * 200
        cases = [("no marker", bytes(no_marker), b"marker not found"),
                 ("two markers", bytes(two_markers), b"2 times"),
                 ("sealed already", sealed_already, b"sealed already"),
                 ("not PE", not_pe, b"not a PE")]
        for label, data, says in cases:
            with self.subTest(label):
                path = self.path("stub-" + label.replace(" ", "-") + ".exe")
                with open(path, "wb") as f:
                    f.write(data)
                self.refused(original, stub=path, says=says)


class NeverLosesAFile(SealTest):
    """The builder's own refusals: it never writes over its input, refuses an existing output
    without --force, checks sizes before reading, names the file in every message and leaves
    nothing behind. Exit codes: 1 refused input, 2 usage."""

    def listing(self):
        return sorted(os.listdir(self.dir))

    def attempt(self, *arguments):
        return run([SEAL, "--stub", STUB, *arguments], cwd=self.dir)

    def test_refusals_leave_every_file_as_it_was(self):
        original = self.zip_with_infozip("input.zip")
        os.link(original, self.path("hardlink.exe"))
        os.symlink(original, self.path("symlink.exe"))
        with open(self.path("existing.exe"), "wb") as f:
            f.write(b"an earlier file")
        with open(self.path("not-a-zip.zip"), "wb") as f:
            f.write(b"plain text, no end record, " * 10)
        with open(self.path("huge.zip"), "wb") as f:
            f.truncate(2_200_000_000)  # sparse: refused from its size, never read
        os.mkfifo(self.path("pipe.zip"))
        stub_copy = self.path("stub-link.exe")
        os.link(STUB, stub_copy)
        # (label, arguments, exit code, words the message holds)
        cases = [
            ("same path", ["-o", "input.zip", "input.zip"], 1, [b"input.zip", b"never writes over"]),
            ("hard link to the input", ["-o", "hardlink.exe", "input.zip"], 1,
             [b"hardlink.exe", b"input.zip", b"same file"]),
            ("symbolic link to the input", ["-o", "symlink.exe", "input.zip", "--force"], 1,
             [b"symlink.exe", b"same file"]),
            ("the stub under another name", ["-o", stub_copy, "input.zip", "--force"], 1,
             [b"stub-link.exe", b"stub"]),
            ("existing output", ["-o", "existing.exe", "input.zip"], 1,
             [b"existing.exe", b"exists", b"--force"]),
            ("too large", ["-o", "huge.exe", "huge.zip"], 1, [b"huge.zip", b"2200000000", b"2 GiB"]),
            ("not a ZIP", ["-o", "nz.exe", "not-a-zip.zip"], 1, [b"not-a-zip.zip", b"not a ZIP"]),
            ("missing file", ["-o", "m.exe", "missing.zip"], 1, [b"missing.zip", b"No such file"]),
            ("not a regular file", ["-o", "p.exe", "pipe.zip"], 1, [b"pipe.zip", b"not a regular file"]),
            ("output to standard output", ["-o", "-", "input.zip"], 2, [b"-o -"]),
            ("unknown option", ["-o", "u.exe", "--frobnicate", "input.zip"], 2, [b"--frobnicate"]),
            ("option without its value", ["input.zip", "-o"], 2, [b"-o needs a value"]),
            ("no archive", ["-o", "n.exe"], 2, [b"no archive"]),
            ("two archives", ["-o", "t.exe", "input.zip", "not-a-zip.zip"], 2, [b"more than one"]),
        ]
        if os.geteuid() != 0:  # root reads whatever the mode says
            os.chmod(self.path("not-a-zip.zip"), 0)
            cases.append(("unreadable file", ["-o", "r.exe", "not-a-zip.zip"], 1,
                          [b"not-a-zip.zip", b"Permission denied"]))
        before = self.listing()
        def content(name):
            with open(self.path(name), "rb") as f:
                return f.read()
        contents = {name: content(name) for name in ("input.zip", "existing.exe", "not-a-zip.zip")
                    if os.access(self.path(name), os.R_OK)}
        for label, arguments, code, words in cases:
            with self.subTest(label):
                result = self.attempt(*arguments)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertTrue(result.stderr.startswith(b"kestro-seal: "), result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.listing(), before)  # nothing new, no temporary file
                for name, expected in contents.items():
                    self.assertEqual(content(name), expected, name)

    def test_force_replaces_through_a_complete_temporary_file(self):
        original = self.zip_with_infozip("input.zip")
        with open(self.path("out.exe"), "wb") as f:
            f.write(b"old")
        os.link(self.path("out.exe"), self.path("other-name-of-old.exe"))
        result = self.attempt("--force", "--output=out.exe", "input.zip")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("out.exe"), "rb") as f:
            sealed = f.read()
        self.check_sealed(sealed, original)
        # Renamed into place: the old file lives on under its other name, untouched.
        with open(self.path("other-name-of-old.exe"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual([n for n in self.listing() if "kestro-seal" in n], [])
        self.assertEqual(os.stat(self.path("out.exe")).st_mode & 0o111 != 0, True)

    def test_command_line_forms(self):
        original = self.zip_with_infozip("input.zip")
        shutil.copy(original, self.path("-dash.zip"))
        result = self.attempt("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, rb"^kestro-seal \d+\.\d+\.\d+\n$")
        help_text = self.attempt("--help").stdout
        for words in (b"Exit codes", b"0  the sealed file", b"1  refused", b"2  usage",
                      b"Signing", b"osslsigncode sign", b"--crc-full-image", b"--force"):
            self.assertIn(words, help_text)
        # "--" ends the options: a name that starts with a dash is the archive.
        forms = [("--output=FILE and --", ["--output=a.exe", "--title=T", "--", "-dash.zip"], "a.exe"),
                 ("-o FILE", ["-o", "b.exe", "--quiet", "input.zip"], "b.exe")]
        for label, arguments, out in forms:
            with self.subTest(label):
                result = self.attempt(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")  # not a terminal: no progress lines
                with open(self.path(out), "rb") as f:
                    self.check_sealed(f.read(), original)
        with open(self.path("a.exe"), "rb") as f:
            self.assertTrue(read_record(f.read())["Flags"] & SFX["TITLE"])


class IconAndVersion(SealTest):
    """--icon and --version-info: a new resource tree read back by an independent reader;
    the stub's other resources (its manifest) carried over as they were."""

    def stub(self):
        return REAL_STUB if REAL_STUB and os.path.exists(REAL_STUB) else STUB

    def test_icon_and_version_read_back(self):
        original = self.zip_with_infozip()
        ico, images = icon_file((0x12, 0x9A, 0x34))
        with open(self.path("brand.ico"), "wb") as f:
            f.write(ico)
        with open(self.stub(), "rb") as f:
            stub_resources = read_resources(f.read())
        sealed, result = self.seal(original, "--icon", self.path("brand.ico"),
                                   "--product-name", "Zebra Tools", "--company", "Zebra Ltd",
                                   "--description", "Zebra installer files",
                                   "--copyright", "\u00a9 2026 Zebra", "--product-version", "2.5.1",
                                   stub=self.stub(), output="zebra.exe")
        self.assertEqual(result.returncode, 0, result.stderr)
        resources = read_resources(sealed)
        icons = {k[1]: v for k, v in resources.items() if k[0] == RT_ICON}
        self.assertEqual(icons, {i + 1: data for i, (_, data) in enumerate(images)})
        groups = {k[1]: v for k, v in resources.items() if k[0] == RT_GROUP_ICON}
        stub_groups = [k[1] for k in stub_resources if k[0] == RT_GROUP_ICON]
        self.assertEqual(list(groups), stub_groups or [1])  # the number the stub loads by
        group = next(iter(groups.values()))
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, len(images)))
        for i, (size, data) in enumerate(images):
            width, height, _, _, planes, bits, length, number = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            self.assertEqual((width, height, planes, bits, length, number),
                             (size % 256, size % 256, 1, 32, len(data), i + 1))
        version, strings = version_strings(resources[(RT_VERSION, 1, 0x409)])
        self.assertEqual(version, (2, 5, 1, 0))
        self.assertEqual({k[1]: v for k, v in strings.items() if k[0] == "040904B0"}, {
            "CompanyName": "Zebra Ltd", "FileDescription": "Zebra installer files",
            "FileVersion": "2.5.1", "InternalName": "zebra", "LegalCopyright": "\u00a9 2026 Zebra",
            "OriginalFilename": "zebra.exe", "ProductName": "Zebra Tools", "ProductVersion": "2.5.1"})
        # Everything else the stub had stays as it was.
        for key, data in stub_resources.items():
            if key[0] not in (RT_ICON, RT_GROUP_ICON, RT_VERSION):
                self.assertEqual(resources.get(key), data, key)
        record = self.check_sealed(sealed, original)
        self.assertEqual(record["ImageCrc"], stub_image_crc(sealed, record["ArchiveOffset"], True))
        self.assertEqual(read_pe(sealed)["sections"][-1]["name"], b"_kestro_")

    def test_defaults_come_from_the_archive_name(self):
        original = self.zip_with_infozip("Photo Album.zip")
        sealed, _ = self.seal(original, "--version-info", stub=self.stub(), output="album.exe")
        version, strings = version_strings(read_resources(sealed)[(RT_VERSION, 1, 0x409)])
        self.assertEqual(version, (1, 0, 0, 0))
        self.assertEqual({k[1]: v for k, v in strings.items()}, {
            "FileDescription": "Photo Album self-extracting archive", "FileVersion": "1.0.0.0",
            "InternalName": "album", "OriginalFilename": "album.exe",
            "ProductName": "Photo Album", "ProductVersion": "1.0.0.0"})

    def test_without_the_options_the_stub_resources_stay(self):
        original = self.zip_with_infozip()
        with open(self.stub(), "rb") as f:
            stub = f.read()
        sealed, _ = self.seal(original, stub=self.stub())
        self.assertEqual(read_resources(sealed), read_resources(stub))
        self.assertEqual(len(read_pe(sealed)["sections"]), len(read_pe(stub)["sections"]) + 1)

    def test_refusals(self):
        original = self.zip_with_infozip()
        ico, _ = icon_file((1, 2, 3), sizes=(16,))
        broken = bytearray(ico)
        struct.pack_into("<I", broken, 6 + 12, len(ico) + 100)  # image offset beyond the file
        for name, content in (("text.ico", b"not an icon at all"), ("broken.ico", bytes(broken)),
                              ("empty.ico", struct.pack("<HHH", 0, 1, 0))):
            with open(self.path(name), "wb") as f:
                f.write(content)
        cases = [
            (["--icon", self.path("text.ico")], 1, b"text.ico"),
            (["--icon", self.path("broken.ico")], 1, b"broken.ico"),
            (["--icon", self.path("empty.ico")], 1, b"empty.ico"),
            (["--icon", self.path("missing.ico")], 1, b"missing.ico"),
            (["--product-version", "1.2.3.4.5"], 2, b"--product-version"),
            (["--product-version", "1.70000"], 2, b"--product-version"),
            (["--company", "\udcff"], 2, b"--company"),
        ]
        for options, code, says in cases:
            with self.subTest(options=options):
                out = self.path("refused.exe")
                env = dict(os.environ)
                result = subprocess.run([SEAL.encode(), b"--stub", self.stub().encode(), b"-o", out.encode(),
                                         original.encode()] +
                                        [o.encode("utf-8", "surrogateescape") for o in options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertFalse(os.path.exists(out))


class SpannedSets(SealTest):
    """--span cuts the archive into disk folders that the stub's walk follows."""

    def test_spanned_set_walks_like_the_original(self):
        original = self.zip_piped()  # with data descriptors
        expected = contents_by_python(original)
        for last_exe in (False, True):
            with self.subTest(last_disk_exe=last_exe):
                folder = self.path("set-exe" if last_exe else "set-zip")
                options = ["--span", "24k", "--span-dir", folder]
                if last_exe:
                    options.append("--last-disk-exe")
                result = run([SEAL, "--stub", STUB, "-o", "setup.exe", original, *options])
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                disks = sorted(os.listdir(folder), key=lambda d: int(d[4:]))
                self.assertEqual(disks, ["disk%d" % (i + 1) for i in range(len(disks))])
                self.assertGreater(len(disks), 2)
                with open(os.path.join(folder, "disk1", "setup.exe"), "rb") as f:
                    program = f.read()
                record = read_record(program)
                self.assertTrue(record["Flags"] & SFX["SPANNED"])
                self.assertEqual(bool(record["Flags"] & SFX["LAST_DISK_EXE"]), last_exe)
                self.assertEqual(record["EndRecordOffset"], 0)
                self.assertEqual(record["ImageCrc"],
                                 stub_image_crc(program, record["ArchiveOffset"], True))
                part_name = "setup.exe" if last_exe else "setup.zip"
                parts = []
                for i, disk in enumerate(disks):
                    where = os.path.join(folder, disk)
                    with open(os.path.join(where, ".windows-label"), "rb") as f:
                        self.assertEqual(f.read(), b"PKBACK# %03d" % (i + 1))
                    files = sorted(f for f in os.listdir(where) if f != ".windows-label")
                    self.assertEqual(files, sorted({part_name, "setup.exe"} if i == 0 else {part_name}))
                    with open(os.path.join(where, part_name), "rb") as f:
                        parts.append(f.read())
                    # Each disk takes at most 24k of the archive; the program on disk 1 (and
                    # the zero padding behind its first part) comes in addition.
                    extra = record["ArchiveOffset"] + 511 if i == 0 and last_exe else 0
                    self.assertLessEqual(len(parts[-1]), 24 * 1024 + extra, disk)
                # The program on disk 1 holds the first part after its settings block only
                # when later disks hold .EXE files; otherwise disk 1 has a .ZIP part too.
                start = record["ArchiveOffset"] if last_exe else 0
                if not last_exe:
                    self.assertEqual(len(program), -(-record["ArchiveOffset"] // 512) * 512)
                self.assertEqual(parts[0][start:start + 4], SIG_SPAN)
                self.assertEqual(walk_like_stub(parts, start, spanned=True), expected)

    def test_span_sizes_that_would_wrap_are_refused(self):
        original = self.zip_with_infozip()
        for size in ("-5", "+5", " 5", "99999999999m", "4194304k", "4294967296",
                     "18446744073709551617", "5x", "m", ""):
            with self.subTest(size=size):
                result = run([SEAL, "--stub", STUB, original, "--span", size,
                              "--span-dir", self.path("set")])
                self.assertEqual(result.returncode, 2, result.stderr)  # a misuse of an option
                self.assertIn(b"size", result.stderr)
                self.assertFalse(os.path.exists(self.path("set")))
        # The largest size a part can have is taken.
        result = run([SEAL, "--stub", STUB, original, "--span", "4194303k",
                      "--span-dir", self.path("set")])
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_disk_too_small(self):
        original = self.zip_with_infozip()
        result = run([SEAL, "--stub", STUB, "-o", "s.exe", original, "--span", "40",
                      "--span-dir", self.path("tiny")])
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"too small", result.stderr)
        self.assertFalse(os.path.exists(self.path("tiny")))


class RealStub(SealTest):
    """The real stub, when it has been built: it seals, and nothing before the settings block
    looks like a ZIP record, so readers that scan the file meet signatures only in the
    archive."""

    def test_real_stub_seals_cleanly(self):
        if not REAL_STUB or not os.path.exists(REAL_STUB):
            self.skipTest("the Windows stub has not been built")
        original = self.zip_with_infozip()
        for options in ([], ["--crc-full-image"], ["--crc-after-headers", "--info", "i"]):
            with self.subTest(options=options):
                sealed, result = self.seal(original, *options, stub=REAL_STUB)
                self.assertEqual(result.stderr, b"")
                record = self.check_sealed(sealed, original)
                head = sealed[:record["SettingsOffset"]]
                for signature in (SIG_LOCAL, SIG_CENTRAL, SIG_END, SIG_SINGLE, SIG_SPAN):
                    self.assertNotIn(signature, head)
                self.assertEqual(sealed.count(MARKER), 1)
                self.assertEqual(record["EntryPointRva"], read_pe(sealed)["entry"])
                self.assertEqual(record["ImageCrc"], stub_image_crc(
                    sealed, record["ArchiveOffset"], "--crc-full-image" not in options))


class Wine(SealTest):
    """Sealed files under Wine: the loader accepts the image with the added section, and the
    real stub follows a spanned set disk by disk (the driver swaps the disks in drive A:)."""

    prefix = None
    env = None

    @classmethod
    def setUpClass(cls):
        if not WINE or not shutil.which("wine"):
            raise unittest.SkipTest("run with --wine")
        cls.home = tempfile.mkdtemp(prefix="kestro-seal-wine.")
        cls.prefix = os.path.join(cls.home, "prefix")
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEARCH="win32", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", TZ="UTC")
        run(["wineboot", "-i"], env=dict(cls.env, DISPLAY=""), timeout=240)
        # Without a window manager every closed window waits for Wine's X11 driver unless
        # the driver manages its windows itself.
        reg = os.path.join(cls.home, "unmanaged.reg")
        with open(reg, "w") as f:
            f.write('REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n')
        run(["wine", "regedit", "/S", reg], env=cls.env, timeout=120)

    @classmethod
    def tearDownClass(cls):
        run(["wineserver", "-k"], env=cls.env)
        shutil.rmtree(cls.home, True)

    def wine(self, *args, timeout=120):
        return run(["wine", *args], env=self.env, timeout=timeout)

    def test_sealed_image_runs(self):
        # The test stub exits with the low byte of BuildComplete as it finds it in memory.
        original = self.zip_with_infozip()
        for options, code in (([], 0xFF), (["--incomplete"], 0), (["--crc-after-headers"], 0xFF),
                              (["--crc-full-image"], 0xFF)):
            with self.subTest(options=options):
                self.seal(original, *options, output="run.exe")
                result = self.wine(self.path("run.exe"))
                self.assertEqual(result.returncode, code, result.stderr.decode(errors="replace"))

    def test_spanned_set_extracts_disk_by_disk(self):
        uidrv = os.path.join(os.path.dirname(REAL_STUB or ""), "uidrv.exe")
        if not REAL_STUB or not os.path.exists(REAL_STUB) or not os.path.exists(uidrv):
            self.skipTest("the Windows stub and the test driver have not been built")
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (run under xvfb-run)")
        shutil.copy(uidrv, self.path("uidrv.exe"))
        original = self.zip_piped()  # data descriptors included
        expected = contents_by_python(original)
        self.wine(self.path("uidrv.exe"), "warmup")
        for last_exe in (False, True):
            with self.subTest(last_disk_exe=last_exe):
                folder = self.path("set-exe" if last_exe else "set-zip")
                out = self.path("out-exe" if last_exe else "out-zip")
                options = ["--span", "48k", "--span-dir", folder, "--auto"]
                if last_exe:
                    options.append("--last-disk-exe")
                result = run([SEAL, "--stub", REAL_STUB, "-o", "setup.exe", original, *options])
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                disks = len(os.listdir(folder))
                self.assertGreater(disks, 1)
                lines = ['start "A:\\\\setup.exe -AUTO %s"' % ("Z:" + out.replace("/", "\\\\"))]
                for n in range(2, disks + 1):
                    go = self.path("go-%d-%d" % (last_exe, n))
                    lines += ['wait * "Kestro Self-Extractor" 20000', "describe",
                              'hold disk%d "%s" 30000' % (n, "Z:" + go.replace("/", "\\\\")),
                              "click 1"]
                lines.append("exit 30000")
                script = self.path("span-%d.txt" % last_exe)
                with open(script, "w") as f:
                    f.write("\n".join(lines) + "\n")
                self.assertEqual(self.wine(self.path("uidrv.exe"), "swap", "A",
                                           os.path.join(folder, "disk1")).returncode, 0)
                log_path = self.path("span-%d.log" % last_exe)
                with open(log_path, "w") as log:
                    driver = subprocess.Popen(["wine", self.path("uidrv.exe"), "run", script],
                                              env=self.env, stdout=log, stderr=subprocess.STDOUT)
                    swapped = set()
                    deadline = time.time() + 150
                    while driver.poll() is None and time.time() < deadline:
                        with open(log_path) as f:
                            transcript = f.read()
                        for n in range(2, disks + 1):
                            if "hold disk%d" % n in transcript and n not in swapped:
                                self.wine(self.path("uidrv.exe"), "swap", "A",
                                          os.path.join(folder, "disk%d" % n))
                                open(self.path("go-%d-%d" % (last_exe, n)), "w").close()
                                swapped.add(n)
                        time.sleep(0.2)
                    if driver.poll() is None:
                        driver.kill()
                with open(log_path) as f:
                    transcript = f.read()
                self.assertIn("exit 0", transcript)
                for n in range(2, disks + 1):
                    self.assertIn('text="Please insert disk %d in drive A:."' % n, transcript)
                self.assertEqual(swapped, set(range(2, disks + 1)))
                for name, content in expected.items():
                    if content is not None:
                        with open(os.path.join(out, name.decode()), "rb") as f:
                            self.assertEqual(f.read(), content, name)


FACE_ITEM, FACE_TITLE, FACE_MESSAGE, FACE_FOLDER, FACE_LOG, FACE_INFO = 0x30, 0x31, 0x32, 0x33, 0x34, 0x35
FACE = dict(INVISIBLE=0x1, PROGRESS_ONLY=0x2, PLAIN=0x4, OWN_ICON=0x8, EXPAND=0x10)
KIND_EXTENDED = 0x3145584B


def extension_items(data):
    """The ExtensionBlock's items of a sealed file: {tag: bytes}, {} when it has none."""
    record = read_record(data)
    if record["r32"] != KIND_EXTENDED or record["r36"] == 0:
        return {}
    items, at, end = {}, record["r36"], record["ArchiveOffset"]
    while at < end:
        tag, length = struct.unpack_from("<HH", data, at)
        items.setdefault(tag, data[at + 4:at + 4 + length])
        at += 4 + length
    assert at == end
    return items


def settings_strings(data):
    record = read_record(data)
    end = record["r36"] if record["r32"] == KIND_EXTENDED and record["r36"] else record["ArchiveOffset"]
    return data[record["SettingsOffset"]:end].split(b"\0")[:5]


def face_flags(data):
    item = extension_items(data).get(FACE_ITEM)
    return struct.unpack("<I", item)[0] if item else 0


class PackagerFace(SealTest):
    """The options of what the person who runs the file sees, the config file and the refused
    combinations."""

    def test_each_option_and_its_items(self):
        original = self.zip_with_infozip()
        cases = [
            # options, face flags, other items, settings strings (folder, message, title)
            ([], 0, {}, (b"", b"", b"")),
            (["--silent"], FACE["INVISIBLE"], {}, (b"", b"", b"")),
            (["--progress-only"], FACE["PROGRESS_ONLY"], {}, (b"", b"", b"")),
            (["--plain", "--title", "Zebra"], FACE["PLAIN"] | FACE["OWN_ICON"], {}, (b"", b"", b"Zebra")),
            (["--folder", "%ProgramFiles%\\Zebra"], FACE["EXPAND"], {}, (b"%ProgramFiles%\\Zebra", b"", b"")),
            (["--log", "%TEMP%\\z.log"], FACE["EXPAND"], {FACE_LOG: b"%TEMP%\\z.log"}, (b"", b"", b"")),
            (["--log", "C:\\z.log"], 0, {FACE_LOG: b"C:\\z.log"}, (b"", b"", b"")),
            (["--title", "Gr\u00f6\u00dfe", "--message", "\u3088\u3046\u3053\u305d", "--folder", "C:\\\u00c4"], 0,
             {FACE_TITLE: "Gr\u00f6\u00dfe".encode(), FACE_MESSAGE: "\u3088\u3046\u3053\u305d".encode(),
              FACE_FOLDER: "C:\\\u00c4".encode()}, (b"C:\\?", b"????", b"Gr??e")),
            # ASCII texts stay as they always were: no item, no extended kind.
            (["--title", "Zebra", "--message", "Hi"], 0, {}, (b"", b"Hi", b"Zebra")),
        ]
        for options, flags, items, (folder, message, title) in cases:
            with self.subTest(options=options):
                sealed, _ = self.seal(original, *options)
                self.assertEqual(face_flags(sealed), flags)
                got = {k: v for k, v in extension_items(sealed).items() if k != FACE_ITEM}
                self.assertEqual(got, items)
                strings = settings_strings(sealed)
                self.assertEqual((strings[0], strings[2], strings[3]), (folder, message, title))
                # Nothing asked for: the file stays exactly of the record's first form.
                self.assertEqual(read_record(sealed)["r32"] == KIND_EXTENDED, bool(flags or items))

    def test_long_utf8_texts_are_cut_with_a_warning(self):
        original = self.zip_with_infozip()
        title = "\u00e9" * 70
        sealed, result = self.seal(original, "--title", title)
        self.assertIn(b"--title has 70 characters; it will be cut to the first 64", result.stderr)
        self.assertEqual(extension_items(sealed)[FACE_TITLE], ("\u00e9" * 64).encode())
        sealed, result = self.seal(original, "--title", "\u00e9" * 64)
        self.assertNotIn(b"warning", result.stderr)
        # Bytes that are not UTF-8 are kept as they are, as before, with a warning.
        _, result = self.seal(original, "--title", "Gr\udcf6\udcdfe")
        self.assertIn(b"--title is not UTF-8", result.stderr)

    def test_the_info_text_in_utf8(self):
        original = self.zip_with_infozip()
        japanese = "Gr\u00f6\u00dfenrechner \u65e5\u672c"
        cases = [
            # --info, warning, item, the SettingsBlock's InfoText
            ("About", None, None, b"About"),
            (japanese, None, japanese.encode(), b"Gr??enrechner ??"),
            ("\u00e9" * 600, b"--info has 600 characters; it will be cut to the first 511",
             ("\u00e9" * 511).encode(), b"?" * 511),
            ("\u00e9" * 511, None, ("\u00e9" * 511).encode(), b"?" * 511),
        ]
        for info, warning, item, stand_in in cases:
            with self.subTest(info=info[:20]):
                sealed, result = self.seal(original, "--info", info)
                if warning:
                    self.assertIn(warning, result.stderr)
                else:
                    self.assertNotIn(b"warning", result.stderr)
                self.assertEqual(extension_items(sealed).get(FACE_INFO), item)
                self.assertEqual(settings_strings(sealed)[4], stand_in)
                self.assertEqual(read_record(sealed)["r32"] == KIND_EXTENDED, item is not None)
        # An ASCII text longer than the SettingsBlock holds is refused, as it always was.
        _, result = self.seal(original, "--info", "x" * 512, expect_ok=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"--info has 512 bytes", result.stderr)

    def test_free_text_product_versions(self):
        original = self.zip_with_infozip()
        for text, numbers in (("2.5.1-beta", (2, 5, 1, 0)), ("3 (preview)", (3, 0, 0, 0)),
                              ("1.2.3.4rc1", (1, 2, 3, 4))):
            with self.subTest(version=text):
                sealed, _ = self.seal(original, "--product-version", text)
                version, strings = version_strings(read_resources(sealed)[(RT_VERSION, 1, 0x409)])
                self.assertEqual(version, numbers)
                strings = {k[1]: v for k, v in strings.items() if k[0] == "040904B0"}
                self.assertEqual((strings["ProductVersion"], strings["FileVersion"]), (text, text))
        for bad in ("beta", "1.2.3.4.5", "1.2.", "1.70000"):
            with self.subTest(version=bad):
                _, result = self.seal(original, "--product-version", bad, expect_ok=False)
                self.assertEqual(result.returncode, 2)

    def test_refused_contradictions_say_why(self):
        original = self.zip_with_infozip()
        secret = self.path("secret.zip")
        subprocess.run(["zip", "-q", "-j", "-P", "pw", secret, os.path.join(self.tree(), "docs", "deep", "small.txt")],
                       check=True)
        cases = [
            (original, ["--run", "readme.txt", "--run-in-temp", "--folder", "C:\\x"], b"would never be used"),
            (original, ["--silent", "--password-prompt"], b"could never be answered"),
            (original, ["--progress-only", "--password-prompt"], b"could never be answered"),
            (original, ["--silent", "--progress-only"], b"choose one"),
            (original, ["--plain"], b"give it with --title"),
            (secret, ["--silent"], b"asks nobody for the password"),
            (secret, ["--progress-only"], b"asks nobody for the password"),
        ]
        for archive, options, says in cases:
            with self.subTest(options=options):
                _, result = self.seal(archive, *options, expect_ok=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertFalse(os.path.exists(self.path("sealed.exe")))
                # The tests' way round: sealed anyway, for the program's own answer.
                self.seal(archive, *options, "--allow-contradictions")
                os.remove(self.path("sealed.exe"))

    def config(self, text, name="setup.ini"):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_config_file_keys(self):
        original = self.zip_with_infozip("input.zip")
        ico, _ = icon_file((1, 2, 3), sizes=(16,))
        with open(self.path("brand.ico"), "wb") as f:
            f.write(ico)
        # Every key beside the options it stands for: both must seal the same bytes.
        keys = [
            ("title = \"Zebra Tools Setup\"", ["--title", "Zebra Tools Setup"]),
            ("title = Zebra Tools Setup", ["--title", "Zebra Tools Setup"]),
            ("title-caption = true", ["--title-caption"]),
            ("folder = %ProgramFiles%\\Zebra", ["--folder", "%ProgramFiles%\\Zebra"]),
            ("message = \"Line one\\nline two\"", ["--message", "Line one\nline two"]),
            ("message-buttons = yesno\nmessage = Go?", ["--message-buttons", "yesno", "--message", "Go?"]),
            ("info = about", ["--info", "about"]),
            ("overwrite = yes", ["--overwrite"]),
            ("password-prompt = 1", ["--password-prompt"]),
            ("auto = true", ["--auto"]),
            ("silent = true", ["--silent"]),
            ("silent = false", []),
            ("progress-only = true", ["--progress-only"]),
            ("plain = true\ntitle = Z", ["--plain", "--title", "Z"]),
            ("log = %TEMP%\\z.log", ["--log", "%TEMP%\\z.log"]),
            ("run = readme.txt\nrun-arg = /q\nrun-arg = \"a b\"", ["--run", "readme.txt", "--run-arg", "/q",
                                                                 "--run-arg", "a b"]),
            ("run = readme.txt\nrun-in-temp = true", ["--run", "readme.txt", "--run-in-temp"]),
            ("no-crc = true", ["--no-crc"]),
            ("no-end-check = true", ["--no-end-check"]),
            ("crc-full-image = true", ["--crc-full-image"]),
            ("crc-after-headers = true", ["--crc-after-headers"]),
            ("incomplete = true", ["--incomplete"]),
            ("icon = brand.ico", ["--icon", self.path("brand.ico")]),
            ("version-info = true", ["--version-info"]),
            ("product-name = Zebra\nproduct-version = 2.5.1-beta\ncompany = Zebra Ltd\n"
             "description = Setup\ncopyright = (c) Zebra", ["--product-name", "Zebra", "--product-version",
                                                           "2.5.1-beta", "--company", "Zebra Ltd",
                                                           "--description", "Setup", "--copyright", "(c) Zebra"]),
            ("flags-extra = 8", ["--flags-extra", "8"]),
            ("stub = " + os.path.abspath(STUB), []),
            ("# a comment\n; another\n\nquiet = true", ["--quiet"]),
        ]
        # The version resource names the output file: both outputs have one name.
        os.makedirs(self.path("file"))
        os.makedirs(self.path("options"))
        for text, options in keys:
            with self.subTest(config=text):
                config = self.config("archive = input.zip\noutput = file/out.exe\nforce = true\n" + text + "\n")
                result = run([SEAL, "--stub", STUB, "--config", config])
                self.assertEqual(result.returncode, 0, result.stderr)
                expected, _ = self.seal(original, *options, output="options/out.exe")
                with open(self.path("file", "out.exe"), "rb") as f:
                    self.assertTrue(f.read() == expected, "the file and the options seal differently")

    def test_config_file_mistakes_and_the_command_line_overriding_it(self):
        original = self.zip_with_infozip("input.zip")
        bad = [
            ("colour = red\n", b"setup.ini:3: unknown key \"colour\""),
            ("title Zebra\n", b"setup.ini:3: expected key = value"),
            ("silent = maybe\n", b"silent is a switch: true or false, not \"maybe\""),
            ("\n\ntitle = \"unclosed\n", b"setup.ini:5: a quoted value must end with its quote"),
            ("config = other.ini\n", b"unknown key \"config\""),
            ("--title = x\n", b"unknown key"),
        ]
        for text, says in bad:
            with self.subTest(config=text):
                config = self.config("archive = input.zip\noutput = out.exe\n" + text)
                result = run([SEAL, "--stub", STUB, "--config", config])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.exe")))
        result = run([SEAL, "--stub", STUB, "--config", self.path("missing.ini"), "-o", self.path("x.exe"), original])
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"missing.ini", result.stderr)
        # The command line wins: a value, the archive, and the run arguments as a whole.
        other = self.zip_with_infozip("other.zip")
        config = self.config("archive = input.zip\noutput = out.exe\ntitle = From file\n"
                             "run = readme.txt\nrun-arg = /file\nrun-arg = /file2\n")
        result = run([SEAL, "--stub", STUB, "--config", config, "--title", "From line", "--run-arg", "/line",
                      "--force", other])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("out.exe"), "rb") as f:
            sealed = f.read()
        strings = settings_strings(sealed)
        self.assertEqual(strings[3], b"From line")
        self.assertEqual(strings[1], b"readme.txt|/line")
        self.assertEqual(contents_by_python(self.path("out.exe")), contents_by_python(other))

    def test_help_speaks_of_tasks_not_of_records(self):
        help_text = run([SEAL, "--help"]).stdout
        for internal in (b"StubRecord", b"settings block", b"Settings block", b"Flags", b"SettingsBlock"):
            self.assertNotIn(internal, help_text)
        for heading in (b"Where it goes:", b"What the person who runs it sees", b"Your brand",
                        b"Unattended and installer use:", b"Config file", b"--progress-only", b"--plain",
                        b"%LOCALAPPDATA%", b"--config FILE"):
            self.assertIn(heading, help_text)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seal", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--real-stub")
    parser.add_argument("--wine", action="store_true")
    args, rest = parser.parse_known_args()
    SEAL, STUB, WINE = os.path.abspath(args.seal), os.path.abspath(args.stub), args.wine
    REAL_STUB = args.real_stub
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
