"""Helpers for whole-program tests: making archives with other tools, sealing them with
kestro-seal, running them through kestro-sfx-host, reading what the program showed, and
comparing its output with Info-ZIP unzip."""

import calendar
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("KESTRO_BIN", os.path.join(ROOT, "build", "bin"))
HOST = os.path.join(BIN, "kestro-sfx-host")
SEAL = os.path.join(BIN, "kestro-seal")
MARKER = b"JOV\x01sfx\x02"

CAPTION = "Kestro Self-Extractor"
HEADER_CORRUPT = ("Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If you "
           "downloaded this file, try downloading again.")
INCOMPLETE = ("This is an incomplete self-extractor;\nplease re-create the file and try again.")
INVALID_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."
NAME_TOO_LONG = ("Zip contains filenames longer than are allowed by\nWindows. Kestro "
                 "Self-Extractor cannot process this\nZip file.")
UNSUPPORTED = "Unsupported compression method"
NO_PASSWORD = "No password specified"
WRONG_PASSWORD = "Incorrect password specified"
ABORT_QUESTION = "Abort unzip operation?"
NO_FOLDER = "No folder specified."

# Exit codes of the program.
EXIT_DONE, EXIT_CANCELLED, EXIT_UNZIP_FAILED, EXIT_DAMAGED_STUB, EXIT_PASSWORD = 0, 1, 2, 3, 4
EXIT_RUN_FAILED = 5

# Message-box styles as the transcript shows them.
MB_OK, MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO = 0x0, 0x1, 0x3, 0x4
MB_ICONSTOP = 0x10
MB_ABORTRETRYIGNORE_QUESTION = 0x22
MB_TASKMODAL = 0x2000


def unzipped(count):
    return "%d file(s) unzipped successfully" % count


def read_error(exe, code):
    return ("Error reading %s.  Possible cause: bad disk or file transfer error. <%d>"
            % (exe, code))


def bad_crc(path, computed, stored):
    return ("ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file "
            "transfer error." % (path, computed, stored))


def overwrite_question(path):
    return "File %s already exists.  Overwrite file?" % path


def unsafe_name(name):
    return ("File %s would be written outside the unzip folder.  Unzip operation cancelled."
            % name)


def cannot_create(path):
    return "Can't create output file: %s" % path


def write_error(path):
    return "Error writing to %s.  Possible cause: disk full." % path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def winpath(native):
    """The Windows form of a native path under the host's Z: drive."""
    return "Z:" + os.path.abspath(native).replace("/", "\\")


def find_stub():
    for candidate in (os.environ.get("KESTRO_STUB"), os.path.join(BIN, "kestro-sfx.exe"),
                      os.path.join(ROOT, "build", "bin", "kestro-sfx.exe")):
        if candidate and os.path.exists(candidate):
            return candidate
    return None


# ---------------------------------------------------------------------------------------------
# The transcript

_VALUE = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


def _unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"n": "\n", "t": "\t", "r": "\r"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class Line:
    """One transcript line: its kind (box, dialog, ...) and its key=value fields."""

    def __init__(self, raw):
        self.raw = raw
        self.kind = raw.split(" ", 1)[0]
        self.fields = {}
        for key, value in _VALUE.findall(raw):
            if value.startswith('"'):
                value = _unescape(value[1:-1])
            self.fields[key] = value

    def __getattr__(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name)

    @property
    def style(self):
        return int(self.fields["type"], 16)

    def __repr__(self):
        return self.raw


class Result:
    def __init__(self, process):
        self.returncode = process.returncode
        self.stderr = process.stderr.decode("latin-1")
        self.lines = [Line(raw) for raw in self.stderr.splitlines() if raw.strip()]
        self.boxes = [line for line in self.lines if line.kind == "box"]

    @property
    def texts(self):
        return [box.text for box in self.boxes]


def run(sealed, tail=(), answers=None, actions=None, drives=(), env=(), options=(),
        timeout=600):
    """Runs a sealed file through the host runner; the transcript comes back parsed."""
    command = [HOST]
    if answers is not None:
        command += ["--answers", answers]
    if actions is not None:
        command += ["--actions", actions]
    for drive in drives:
        command += ["--drive", drive]
    for pair in env:
        command += ["--env", pair]
    command += list(options)
    command.append(sealed)
    command += list(tail)
    # Under the sanitizers the program is checked for memory errors, not leaks: several of
    # its endings leave their blocks to the end of the process on purpose.
    sanitizer = os.environ.get("ASAN_OPTIONS", "")
    sanitizer = (sanitizer + ":" if sanitizer else "") + "detect_leaks=0"
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=timeout, env=dict(os.environ, TZ="UTC",
                                                       ASAN_OPTIONS=sanitizer))
    return Result(process)


# ---------------------------------------------------------------------------------------------
# Sealed files

def seal(archive, out, *options, stub=None):
    stub = stub or find_stub()
    # Tests seal into the same name again and again: --force replaces the earlier file.
    command = [SEAL, "--force"] + list(options) + ["-o", out, archive, "--stub", stub]
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if process.returncode != 0:
        raise AssertionError("kestro-seal failed: %s\n%s" % (" ".join(command),
                                                            process.stderr.decode()))
    return out


class Record:
    """The StubRecord of a sealed file."""

    def __init__(self, path):
        data = read_bytes(path)
        at = data.find(MARKER)
        if at < 0:
            raise AssertionError("no StubRecord in " + path)
        self.at = at
        (self.image_crc, self.archive_offset, self.settings_offset, self.end_record_offset,
         self.total_size, self.flags) = struct.unpack_from("<6I", data, at + 8)
        self.build_complete, = struct.unpack_from("<H", data, at + 42)
        self.entry_point_rva, = struct.unpack_from("<I", data, at + 54)


def local_headers(path):
    """(offset, name) of every local header of a sealed file, walking in file order."""
    data = read_bytes(path)
    offset = Record(path).archive_offset
    found = []
    while data[offset:offset + 4] in (b"PK\x03\x04", b"PK00", b"PK\x07\x08"):
        if data[offset:offset + 4] != b"PK\x03\x04":
            offset += 4
            continue
        flags, = struct.unpack_from("<H", data, offset + 6)
        size, = struct.unpack_from("<I", data, offset + 18)
        name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
        name = data[offset + 30:offset + 30 + name_length]
        found.append((offset, name))
        offset += 30 + name_length + extra_length + size + (16 if flags & 8 else 0)
    return found


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


# ---------------------------------------------------------------------------------------------
# Archives and trees

def make_tree(root, files):
    """files: {relative path: bytes}; a path ending in '/' is an empty folder."""
    for name, data in files.items():
        path = os.path.join(root, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def sample_files():
    """A small tree with text, binary, empty files and nested folders."""
    binary = bytes((i * 31 + (i >> 8)) & 0xFF for i in range(70000))
    text = b"".join(b"line %d of a text file, repeated so that it compresses\n" % i
                    for i in range(3000))
    return {
        "readme.txt": b"Hello from the archive.\r\n",
        "empty.txt": b"",
        "docs/manual.txt": text,
        "docs/images/pixels.bin": binary,
        "docs/empty folder/": None,
        "data/exactly2048.bin": bytes(range(256)) * 8,
        "data/one.bin": b"\x00",
        "data/random.bin": os.urandom(10000),
    }


class Scratch(unittest.TestCase):
    """A test case with a scratch folder of its own."""

    def setUp(self):
        if not os.path.exists(HOST) or not os.path.exists(SEAL):
            self.skipTest("kestro-sfx-host or kestro-seal is not built")
        if not find_stub():
            self.skipTest("no stub to seal (build/bin/kestro-sfx.exe)")
        self.dir = tempfile.mkdtemp(prefix="kestro-whole-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def out_folder(self, name="out"):
        folder = self.path(name)
        os.makedirs(folder, exist_ok=True)
        return folder

    # -- making archives --------------------------------------------------------------------

    def tree(self, files, name="tree"):
        root = self.path(name)
        make_tree(root, files)
        return root

    def info_zip(self, tree, name, *options, streamed=False):
        out = self.path(name)
        if streamed:
            # Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
            with open(out, "wb") as f:
                zipper = subprocess.Popen(["zip", "-q", "-r"] + list(options) + ["-", "."],
                                          cwd=tree, stdout=subprocess.PIPE)
                shutil.copyfileobj(zipper.stdout, f)
                self.assertEqual(zipper.wait(), 0)
        else:
            subprocess.run(["zip", "-q", "-r"] + list(options) + [out, "."], cwd=tree,
                           check=True)
        return out

    def seven_zip(self, tree, name, *options):
        out = self.path(name)
        subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0"] + list(options) +
                       [out, "."], cwd=tree, check=True)
        return out

    def bsdtar(self, tree, name):
        out = self.path(name)
        subprocess.run(["bsdtar", "--format", "zip", "-cf", out, "."], cwd=tree, check=True)
        return out

    def python_zip(self, entries, name, streamed=False, compression=zipfile.ZIP_DEFLATED):
        """entries: list of (name, bytes) or zipfile.ZipInfo pairs."""
        out = self.path(name)
        if streamed:
            buffer = _Unseekable()
            target = buffer
        else:
            target = open(out, "wb")
        with zipfile.ZipFile(target, "w", compression) as z:
            for entry, data in entries:
                z.writestr(entry, data)
        if streamed:
            with open(out, "wb") as f:
                f.write(buffer.getvalue())
        else:
            target.close()
        return out

    # -- sealing and running ----------------------------------------------------------------

    def seal(self, archive, *options, name="sample.exe"):
        return seal(archive, self.path(name), *options)

    def unzip_reference(self, archive, name="reference"):
        folder = self.path(name)
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["unzip", "-q", "-o", archive, "-d", folder], check=True,
                       env=dict(os.environ, TZ="UTC"))
        return folder

    # -- checking -----------------------------------------------------------------------------

    def assertBoxes(self, result, expected, caption=CAPTION, code=EXIT_DONE):
        """expected: list of (text, style) in order; every box has the program's caption
        unless another is named. The program ends with exit code `code`."""
        self.assertEqual([(box.text, box.style) for box in result.boxes], expected,
                         result.stderr)
        for box in result.boxes:
            self.assertEqual(box.caption, caption, result.stderr)
        self.assertEqual(result.returncode, code, result.stderr)

    def assertDialogOpened(self, result, opened=True):
        dialogs = [line for line in result.lines if line.kind == "dialog"]
        self.assertEqual(bool(dialogs), opened, result.stderr)

    def assertSameTree(self, ours, reference):
        """Same files and folders, same bytes."""
        def listing(root):
            items = {}
            for folder, dirs, files in os.walk(root):
                rel = os.path.relpath(folder, root)
                for d in dirs:
                    items[os.path.normpath(os.path.join(rel, d)) + "/"] = None
                for f in files:
                    with open(os.path.join(folder, f), "rb") as handle:
                        digest = hashlib.sha256(handle.read()).hexdigest()
                    items[os.path.normpath(os.path.join(rel, f))] = digest
            return items
        self.assertEqual(listing(ours), listing(reference))

    def assertDosTimes(self, archive, folder):
        """Every extracted file carries its entry's DOS date and time (TZ=UTC)."""
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                if info.is_dir():
                    continue
                name = info.filename[2:] if info.filename.startswith("./") else info.filename
                expected = calendar.timegm(info.date_time + (0, 0, 0))
                actual = int(os.stat(os.path.join(folder, name)).st_mtime)
                self.assertEqual(actual, expected, name)


class _Unseekable(io.RawIOBase):
    """A write-only stream that cannot seek or tell, as a pipe."""

    def __init__(self):
        self._data = bytearray()

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, b):
        self._data += b
        return len(b)

    def tell(self):
        raise OSError("unseekable")

    def getvalue(self):
        return bytes(self._data)


# ---------------------------------------------------------------------------------------------
# Hand-made archives: names as raw bytes, flags, extra fields and the host that made them

def unicode_path_field(header_name, utf8_name, version=1, crc_change=0):
    """A Unicode Path extra field (0x7075) for a header name (bytes)."""
    crc = (zlib.crc32(header_name) ^ crc_change) & 0xFFFFFFFF
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8_name), version, crc) + utf8_name


def handmade_zip(path, entries):
    """entries: dicts with name (bytes), data (bytes, stored), and optionally flags, extra
    (local and central), host (version made by, high byte: 0 DOS, 3 Unix) and date_time
    (DOS date and time words). Written byte by byte, so that any name can be made."""
    local, central = b"", b""
    for e in entries:
        name, data = e["name"], e.get("data", b"")
        flags, extra = e.get("flags", 0), e.get("extra", b"")
        dos_time, dos_date = e.get("date_time", (0x6000, 0x5A21))
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, dos_time, dos_date, crc,
                             len(data), len(data), len(name), len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (e.get("host", 0) << 8) | 30,
                               20, flags, 0, dos_time, dos_date, crc, len(data), len(data),
                               len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    write_bytes(path, local + central + end)
    return path


def dos_seconds(dos_date, dos_time):
    """A DOS date and time as seconds since 1970, read as UTC."""
    return calendar.timegm(((dos_date >> 9) + 1980, (dos_date >> 5) & 15, dos_date & 31,
                            dos_time >> 11, (dos_time >> 5) & 63, (dos_time & 31) * 2, 0, 0, 0))


def check_byte_passes(archive, name, password):
    """Whether PASSWORD gets through the one-byte check of entry NAME: the traditional
    cipher run over the entry's 12-byte encryption header, its last byte compared with the
    high byte of the DOS time (entries with a data descriptor) or of the CRC-32."""
    data = open(archive, "rb").read()
    at = data.find(b"PK\3\4")
    while at >= 0:
        flags, _, time_, _, crc, _, _, name_length, extra_length = struct.unpack_from("<HHHHIIIHH", data, at + 6)
        if data[at + 30:at + 30 + name_length].decode() == name:
            header = data[at + 30 + name_length + extra_length:][:12]
            break
        at = data.find(b"PK\3\4", at + 4)
    if at < 0 or not flags & 1:
        raise ValueError("no encrypted entry %s in %s" % (name, archive))

    def crc_step(value, byte):
        return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_step(keys[2], keys[1] >> 24)

    for byte in password.encode("latin-1"):
        update(byte)
    plain = 0
    for byte in header:
        t = (keys[2] & 0xFFFF) | 2
        plain = byte ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(plain)
    return plain == ((time_ >> 8) if flags & 8 else (crc >> 24))


def wrong_password_for(archive):
    """A wrong password that the first encrypted entry of ARCHIVE refuses at its check byte
    (a wrong password passes that one-byte check for 1 archive in 256)."""
    with zipfile.ZipFile(archive) as z:
        first = min((i for i in z.infolist() if i.flag_bits & 1), key=lambda i: i.header_offset).filename
    return next(p for p in ("wrong", "wrong2", "wrong3", "wrong4") if not check_byte_passes(archive, first, p))
