"""LZMA entries (method 14) through the whole program on the host layer: archives from 7-Zip
(with and without the end marker), from Python's zipfile, and folders sealed with
kestro-seal --method lzma, each extracted byte for byte as 7-Zip extracts them; damaged,
encrypted and oversized LZMA entries; and a file not of the extended kind, which still
refuses the method."""

import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kestro import *  # noqa: E402,F401,F403


def lzma_files():
    """Text, a program-like binary, an empty file, a file past 64 KiB, names in several
    scripts (outside the ANSI code page, which the host layer writes as UTF-8)."""
    files = sample_files()
    files["src/main.cpp"] = b"".join(b"int Function%d(int x) { return x * %d + 7; }\n" % (i, i)
                                     for i in range(4000))
    files["\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"] = "Ελληνικά\n".encode() * 40
    files["\u65e5\u672c\u8a9e/\u6587\u66f8.txt"] = "日本語の文書\n".encode() * 60
    return files


def entry_data_offset(sealed, index):
    offset, name = local_headers(sealed)[index]
    extra = struct.unpack_from("<H", read_bytes(sealed), offset + 28)[0]
    return offset + 30 + len(name) + extra


class Lzma(Scratch):
    def seven_zip_reference(self, archive, password=None):
        folder = self.path("reference")
        shutil.rmtree(folder, True)
        command = ["7z", "x", "-tzip", "-bd", "-bso0", "-bsp0", "-o" + folder, archive]
        if password:
            command.insert(2, "-p" + password)
        subprocess.run(command, check=True)
        return folder

    def extract(self, archive, *seal_options, answers=""):
        out = self.path("out")
        shutil.rmtree(out, True)
        os.makedirs(out)
        sealed = seal(archive, self.path("sample.exe"), "--folder", winpath(out), *seal_options)
        return out, sealed, run(sealed, actions="click:1" + answers)

    def assertExtractsAs7Zip(self, archive):
        with zipfile.ZipFile(archive) as z:
            infos = [i for i in z.infolist() if not i.is_dir()]
        self.assertGreaterEqual(sum(1 for i in infos if i.compress_type == 14), 5)
        out, _, result = self.extract(archive)
        self.assertBoxes(result, [(unzipped(len(infos)), MB_OK)])
        self.assertSameTree(out, self.seven_zip_reference(archive))

    def test_seven_zip_lzma(self):
        # 7-Zip writes its LZMA entries with the end marker (flag bit 1); entries that LZMA
        # does not make smaller it stores.
        tree = self.tree(lzma_files())
        for method in ("LZMA", "LZMA:eos"):
            with self.subTest(method=method):
                archive = self.path("7z-%s.zip" % method.replace(":", "-"))
                subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0", "-mx=9",
                                "-mm=" + method, archive, "."], cwd=tree, check=True)
                self.assertExtractsAs7Zip(archive)

    def test_python_zipfile_with_the_end_marker(self):
        files = [(name, data) for name, data in lzma_files().items() if data is not None]
        archive = self.python_zip(files, "py.zip", compression=zipfile.ZIP_LZMA)
        with zipfile.ZipFile(archive) as z:
            self.assertTrue(all(i.flag_bits & 2 for i in z.infolist()))
        self.assertExtractsAs7Zip(archive)

    def test_the_builder_s_lzma_folder(self):
        tree = self.tree(lzma_files())
        out, sealed, result = self.extract(tree, "--method", "lzma")
        # The builder's entries carry no end marker; only what LZMA makes smaller is packed.
        with zipfile.ZipFile(sealed) as z:
            infos = [i for i in z.infolist() if not i.is_dir()]
            self.assertTrue(all(not i.flag_bits & 2 for i in infos))
            packed = {i.filename for i in infos if i.compress_type == 14}
        self.assertIn("src/main.cpp", packed)
        self.assertNotIn("data/random.bin", packed)
        self.assertBoxes(result, [(unzipped(len(infos)), MB_OK)])
        self.assertSameTree(out, self.seven_zip_reference(sealed))
        self.assertSameTree(out, tree)

    def test_an_encrypted_lzma_entry(self):
        secret = b"an encrypted LZMA entry\n" * 400
        tree = self.tree({"secret.txt": secret})
        archive = self.path("7z-lzma-p.zip")
        subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0", "-mm=LZMA", "-pright",
                        "-mem=ZipCrypto", archive, "."], cwd=tree, check=True)
        out, _, result = self.extract(archive, "--password-prompt",
                                      answers=";type:402=right;click:1")
        self.assertBoxes(result, [(unzipped(1), MB_OK)])
        self.assertEqual(read_bytes(os.path.join(out, "secret.txt")), secret)

    def test_a_damaged_lzma_entry_is_a_bad_crc(self):
        text = b"".join(b"line %d of a text that LZMA packs\n" % i for i in range(2000))
        archive = self.python_zip([("good.txt", b"good"), ("bad.txt", text)], "crc.zip",
                                  compression=zipfile.ZIP_LZMA)
        out = self.path("out")
        os.makedirs(out)
        sealed = seal(archive, self.path("sample.exe"), "--folder", winpath(out))
        at = entry_data_offset(sealed, 1) + 200
        patch(sealed, at, bytes([read_bytes(sealed)[at] ^ 0x10]))
        result = run(sealed, actions="click:1")
        self.assertEqual(len(result.boxes), 1, result.stderr)
        box = result.boxes[0]
        path = winpath(os.path.join(out, "bad.txt"))
        prefix = "ZIP damaged: file %s: Bad CRC " % path
        self.assertTrue(box.text.startswith(prefix), box.text)
        self.assertTrue(box.text.endswith("(should be %08x).  Possible cause: file transfer "
                                          "error." % zlib.crc32(text)), box.text)
        self.assertEqual(box.style, MB_ICONSTOP)
        self.assertEqual(result.returncode, EXIT_UNZIP_FAILED)
        self.assertEqual(read_bytes(os.path.join(out, "good.txt")), b"good")

    def test_a_dictionary_beyond_the_limit_is_an_unsupported_method(self):
        archive = self.python_zip([("big.txt", b"x" * 5000)], "dict.zip",
                                  compression=zipfile.ZIP_LZMA)
        out = self.path("out")
        os.makedirs(out)
        sealed = seal(archive, self.path("sample.exe"), "--folder", winpath(out))
        offset, _ = local_headers(sealed)[0]
        # A 4 GiB dictionary for an entry that says it holds 2 GiB.
        patch(sealed, offset + 22, struct.pack("<I", 0x7FFFFFFF))
        patch(sealed, entry_data_offset(sealed, 0) + 5, b"\xff\xff\xff\xff")
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(UNSUPPORTED, MB_ICONSTOP)], code=EXIT_UNZIP_FAILED)

    def test_a_file_not_of_the_extended_kind_refuses_lzma(self):
        archive = self.python_zip([("a.txt", b"text " * 100)], "py.zip",
                                  compression=zipfile.ZIP_LZMA)
        out = self.path("out")
        os.makedirs(out)
        # Without the image check, so that the record can be changed.
        sealed = seal(archive, self.path("sample.exe"), "--folder", winpath(out), "--no-crc")
        record = Record(sealed)
        data = read_bytes(sealed)
        self.assertNotEqual(data[record.at + 32:record.at + 36], b"\0\0\0\0")
        patch(sealed, record.at + 32, b"\0\0\0\0")
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(UNSUPPORTED, MB_ICONSTOP)], code=EXIT_UNZIP_FAILED)

    def test_lzma_only_for_a_folder(self):
        archive = self.python_zip([("a.txt", b"a")], "a.zip")
        process = subprocess.run([SEAL, "--method", "lzma", "-o", self.path("x.exe"), archive,
                                  "--stub", find_stub()], stderr=subprocess.PIPE)
        self.assertEqual(process.returncode, 2)
        self.assertIn(b"--method lzma zips a folder", process.stderr)
        self.assertFalse(os.path.exists(self.path("x.exe")))


if __name__ == "__main__":
    unittest.main()
