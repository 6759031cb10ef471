#!/usr/bin/env python3
"""The generated resources, read back from the generated C++ file with Python's zlib: the
catalogue's texts and offsets, and both dialog templates parsed field by field. Also the
generator's own refusals, on edited copies of resources/."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

GENERATED = None
RESOURCES = None

FORBIDDEN = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK00", b"PK\x07\x08",
             b"JOV\x01sfx\x02"]

# Texts whose every byte matters: blanks between sentences, quotes, backslashes, line feeds.
EXACT_TEXTS = {
    0: b"This is an incomplete self-extractor;\nplease re-create the file and try again.",
    1: b"Please insert disk %d in drive %s.",
    2: b"Please insert last disk of set in drive %s.",
    4: b"The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d.",
    5: b"No password specified",
    6: b"Incorrect password specified",
    7: b"NOAUTO",
    8: b"Setup",
    9: b"AUTO",
    10: b"This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
    11: b"Abort unzip operation?",
    12: b"File %s is in use by the system.  Skipping ...",
    13: b"Unzip Aborted",
    15: b'Error changing to "Unzip To" folder',
    16: b"File %s already exists.  Overwrite file?",
    17: b"No folder specified.",
    18: b"\\TEMP",
    19: b"This file is intended for use under Windows 95, 98, or a system with compatible long "
        b"filename support.\nOn the version of Windows you are currently running, any long "
        b"filenames will probably be truncated and improper operation may result.\n\nContinue anyway?",
    20: b"TEMP=",
    21: b"%d file(s) unzipped successfully",
    22: b"To unzip all files in %s to the specified folder press the Unzip button.",
    25: b"When &done unzipping open: ",
    26: b"File %s would be written outside the unzip folder.  Unzip operation cancelled.",
    28: b"Can't create output file: %s",
    29: b"Unsupported compression method",
    30: b"ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error.",
    31: b"Invalid ZIP header.  Possible cause: file transfer error.",
    32: b'Could not create "%s" - unzip operation cancelled.',
    33: b"Error in folder name specfied on the command line.",
    34: b"Unzipping %s",
    35: b"Error writing to %s.  Possible cause: disk full.",
    36: b"Error reading %s.  Possible cause: bad disk or file transfer error.",
    37: b"I/O error on file.  Possible cause: file transfer error.",
    38: b'To unzip all files in %s press the "Unzip" button. Files will be unzipped to the folder '
        b'specified in the "Unzip To Folder" field. This folder will be created if it does not '
        b'exist.\n\nYou can also unzip this file with a standard zip utility like Kestro or PKUNZIP.',
    39: b"Zip file is damaged, truncated, or has been changed since it was created.   "
        b"If you downloaded this file, try downloading again.",
    45: b"Drive %s is not a valid drive, unzip operation cancelled.",
    46: b"Cannot use command file %s\nWindows does not have a program associated to run with it.",
    47: b"TMP=",
    48: b"Unzip to Folder:",
    49: b"TEMP",
    50: b"Zip contains filenames longer than are allowed by\nWindows. Kestro Self-Extractor cannot "
        b"process this\nZip file.",
    51: b"this self-extractor file",
}

BUTTON, EDIT, STATIC = 0x80, 0x81, 0x82
MAIN_DIALOG = dict(
    style=0x90C800C4, exstyle=0, rect=(94, 23, 230, 114), menu="", cls="", title="",
    font=(8, "MS Sans Serif"),
    items=[
        (101, STATIC, 0x50020080, (6, 6, 162, 24), ""),
        (105, STATIC, 0x50020000, (6, 32, 74, 8), "Unzip to &folder: "),
        (106, EDIT, 0x50810080, (6, 40, 108, 12), ""),
        (115, BUTTON, 0x50010000, (118, 39, 50, 14), "&Browse..."),
        (102, BUTTON, 0x50010003, (6, 56, 161, 10), "&Overwrite files without prompting"),
        (111, BUTTON, 0x50010003, (6, 70, 166, 10), ""),
        (1, BUTTON, 0x50010001, (174, 6, 50, 14), "&Unzip"),
        (113, BUTTON, 0x50010000, (174, 24, 50, 14), "Run &Kestro"),
        (2, BUTTON, 0x50010000, (174, 42, 50, 14), "&Close"),
        (112, BUTTON, 0x50010000, (174, 60, 50, 14), "&About"),
        (104, BUTTON, 0x50010000, (174, 78, 50, 14), "&Help"),
        (103, STATIC, 0x50020080, (17, 82, 153, 8), ""),
        (109, STATIC, 0x50020081, (0, 101, 230, 8), ""),
        (201, "meter", 0x50800000, (6, 98, 218, 12), ""),
    ])
PASSWORD_DIALOG = dict(
    style=0x90C800C4, exstyle=0, rect=(71, 71, 186, 76), menu="", cls="",
    title="Kestro Self-Extractor - Password", font=(8, "MS Sans Serif"),
    items=[
        (401, STATIC, 0x50020000, (6, 6, 174, 24),
         "This self-extracting Zip file is password protected.\n\nPlease type the &password:"),
        (402, EDIT, 0x508100A0, (6, 38, 174, 12), ""),
        (1, BUTTON, 0x50010001, (35, 56, 50, 14), "OK"),
        (2, BUTTON, 0x50010000, (101, 56, 50, 14), "Cancel"),
    ])


def parse_generated(path):
    with open(path, encoding="ascii") as f:
        text = f.read()

    def array(name):
        m = re.search(r"\b" + name + r"\[[^\]]*\]\s*=\s*\{([^}]*)\}", text)
        assert m, name
        return [int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", m.group(1))]

    def size(name):
        m = re.search(r"\b" + name + r"\s*=\s*(\d+)\s*;", text)
        assert m, name
        return int(m.group(1))

    blob = bytes(array("CatalogueBlob"))
    password = bytes(array("PasswordTemplateBlob"))
    assert size("CatalogueBlobSize") == len(blob)
    assert size("PasswordTemplateBlobSize") == len(password)
    return array("CatalogueOffsets"), blob, password


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def sz_or_ord(self):
        first = self.take("H")
        if first == 0xFFFF:
            return self.take("H")
        chars = []
        while first != 0:
            chars.append(chr(first))
            first = self.take("H")
        return "".join(chars)

    def align(self):
        self.pos += -self.pos % 4


def parse_template(data):
    """A classic dialog template as the dialog manager reads it."""
    r = Reader(data)
    style, exstyle, count, x, y, cx, cy = r.take("IIHhhhh")
    t = dict(style=style, exstyle=exstyle, rect=(x, y, cx, cy))
    t["menu"], t["cls"], t["title"] = r.sz_or_ord(), r.sz_or_ord(), r.sz_or_ord()
    if style & 0x40:
        t["font"] = (r.take("H"), r.sz_or_ord())
    items = []
    for _ in range(count):
        r.align()
        istyle, iexstyle, ix, iy, icx, icy, ident = r.take("IIhhhhH")
        cls, text = r.sz_or_ord(), r.sz_or_ord()
        extra = r.take("H")
        assert iexstyle == 0 and extra == 0
        items.append((ident, cls, istyle, (ix, iy, icx, icy), text))
    t["items"] = items
    return t, r.pos


class GeneratedResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.offsets, cls.blob, cls.password_blob = parse_generated(GENERATED)
        cls.catalogue = zlib.decompress(cls.blob, -15)

    def text(self, i):
        return self.catalogue[self.offsets[i]:self.offsets[i + 1]]

    def test_offsets_table(self):
        self.assertEqual(len(self.offsets), 54)
        self.assertEqual(self.offsets[53], 0)
        self.assertEqual(self.offsets[0], 0)
        self.assertEqual((self.offsets[1], self.offsets[51], self.offsets[52]), (79, 3620, 3645))
        self.assertEqual(self.offsets[:53], sorted(self.offsets[:53]))
        self.assertEqual(len(self.catalogue), 3645 + 650)
        self.assertLess(len(self.catalogue), 5617)

    def test_texts(self):
        for i in range(52):
            with self.subTest(entry=i):
                text = self.text(i)
                self.assertTrue(text.endswith(b"\0"))
                if i in (41, 42, 44):  # reserved, filled to keep the layout
                    self.assertEqual(text.strip(b"\0"), b"")
                    continue
                self.assertNotIn(b"\0", text[:-1])
                self.assertTrue(all(b < 0x80 for b in text), "texts are plain ASCII")
                self.assertNotIn(b"\r", text)
                if i in EXACT_TEXTS:
                    self.assertEqual(text[:-1], EXACT_TEXTS[i])

    def test_texts_in_our_own_words(self):
        t27, t40, t43 = self.text(27)[:-1], self.text(40)[:-1], self.text(43)[:-1]
        self.assertTrue(t27.startswith(b"Kestro not found on your system.\n\n"))
        self.assertGreater(len(t27), len(b"Kestro not found on your system.\n\n") + 20)
        self.assertTrue(t40.startswith(b"This self-extracting Zip file was created by\n\n"))
        self.assertTrue(t43.startswith(b"This self-extracting Zip file was created by\n"
                                       b"Kestro Self-Extractor"))
        self.assertIn(b"\n\n", t43[len(b"This self-extracting Zip file was created by\n"):])
        self.assertNotIn(b"%", t43, "entry 43 is used as a format without arguments")
        self.assertLessEqual(len(t43) + 1, 512)

    def test_main_dialog_template(self):
        data = self.catalogue[3645:]
        self.assertEqual(len(data), 650)
        template, end = parse_template(data)
        self.assertEqual(template, MAIN_DIALOG)
        self.assertEqual(data[end:], b"\0" * (650 - end))

    def test_password_dialog_template(self):
        data = zlib.decompress(self.password_blob, -15)
        self.assertEqual(len(data), 414)
        self.assertLessEqual(len(data), 600)
        template, end = parse_template(data)
        self.assertEqual(template, PASSWORD_DIALOG)
        self.assertEqual(data[end:], b"\0" * (414 - end))

    def test_no_zip_signature_or_record_marker_in_the_blobs(self):
        for blob in (self.blob, self.password_blob):
            for pattern in FORBIDDEN:
                self.assertNotIn(pattern, blob)


class GeneratorRefusals(unittest.TestCase):
    """The generator stops, writing nothing, on sources that break the layout or the rules."""

    def generate_with(self, edit):
        work = tempfile.mkdtemp(prefix="kestro-catalogue.")
        self.addCleanup(shutil.rmtree, work, True)
        copy = os.path.join(work, "resources")
        shutil.copytree(RESOURCES, copy)
        path = os.path.join(copy, "catalogue.txt")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(edit(text))
        out = os.path.join(work, "out.cpp")
        result = subprocess.run([sys.executable, os.path.join(copy, "make_catalogue.py"),
                                 "--out", out], capture_output=True)
        return result, os.path.exists(out)

    def test_unchanged_copy_generates(self):
        result, written = self.generate_with(lambda t: t)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(written)

    def test_refusals(self):
        cases = [
            ("percent sign in entry 43",
             lambda t: t.replace('"Kestro Software, ', '"100% Kestro Software, '), b"percent"),
            ("texts too long for entry 51 at 3620",
             lambda t: t.replace('29 "Unsupported compression method"',
                                 '29 "' + "x" * 1200 + '"'), b"entry 51"),
            ("a character outside code page 437",
             lambda t: t.replace('"Setup"', '"Set\u20acup"'), b"437"),
            ("an entry missing",
             lambda t: t.replace('13 "Unzip Aborted"\n', ''), b"missing"),
            ("a shifted anchor",
             lambda t: t.replace("1 at 79", "1 at 80"), b"entry 1"),
        ]
        for label, edit, says in cases:
            with self.subTest(label):
                result, written = self.generate_with(edit)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(says, result.stderr)
                self.assertFalse(written)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--generated", required=True)
    parser.add_argument("--resources", required=True)
    args, rest = parser.parse_known_args()
    GENERATED, RESOURCES = args.generated, args.resources
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
