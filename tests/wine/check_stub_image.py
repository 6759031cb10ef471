#!/usr/bin/env python3
"""Checks the built kestro-sfx.exe as a file: what the loader and the builder rely on.

    check_stub_image.py build/bin/kestro-sfx.exe

- PE32 for i386, GUI subsystem, its own entry point;
- ASLR with relocations really present, DEP, terminal-server aware;
- imports from system DLLs only, nothing of a C or C++ run-time library;
- resources: the program icon (16 and 32 pixels) and a manifest that runs the program
  as invoker;
- no long run of zeros in the file's sections (zero-filled tables belong in .bss);
- the configuration record's marker occurs exactly once, and no complete ZIP signature
  stands anywhere in the unsealed stub (a ZIP reader scanning a sealed file must meet
  signatures only inside the archive).
Prints the size and the imported DLLs. Exit code 0 when every check holds.
"""
import struct
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll"}
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
RECORD_MARKER = b"JOV\x01sfx\x02"
SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK00", b"PK\x07\x08"]

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


class Image:
    def __init__(self, data):
        self.data = data
        lfanew, = struct.unpack_from("<I", data, 0x3C)
        self.pe = lfanew
        expect(data[:2] == b"MZ" and data[lfanew:lfanew + 4] == b"PE\0\0", "not a PE file")
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, lfanew + 4)
        optional = lfanew + 24
        self.magic, = struct.unpack_from("<H", data, optional)
        self.entry, = struct.unpack_from("<I", data, optional + 16)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        count, = struct.unpack_from("<I", data, optional + 92)
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(count)]
        self.sections = []
        self.headers = {}
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name = name.rstrip(b"\0").decode()
            self.headers[name] = table + 40 * i
            self.sections.append((name, rva, max(vsize, raw_size), raw))

    def section_header(self, name):
        return self.headers[name]

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return rva - start + raw
        raise ValueError("RVA %#x outside every section" % rva)

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def imports(self):
        rva, size = self.directories[1]
        dlls = {}
        at = self.offset(rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if not name:
                break
            functions = []
            entry = self.offset(lookup or thunks)
            while True:
                value, = struct.unpack_from("<I", self.data, entry)
                if not value:
                    break
                functions.append("#%d" % (value & 0xFFFF) if value & 0x80000000 else self.string(value + 2))
                entry += 4
            dlls[self.string(name)] = functions
            at += 20
        return dlls

    def resources(self):
        """{type: {name: [data bytes per language]}} for numeric types and names."""
        rva, size = self.directories[2]
        if not size:
            return {}
        base = self.offset(rva)

        def directory(at):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield ident, target

        found = {}
        for type_id, type_target in directory(base):
            for name_id, name_target in directory(base + (type_target & 0x7FFFFFFF)):
                for _, leaf in directory(base + (name_target & 0x7FFFFFFF)):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    found.setdefault(type_id, {}).setdefault(name_id, []).append(self.data[at:at + data_size])
        return found


def longest_zero_run(block):
    best = current = 0
    for value in block:
        current = current + 1 if value == 0 else 0
        best = max(best, current)
    return best


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    image = Image(data)
    expect(image.machine == IMAGE_FILE_MACHINE_I386, "machine %#x is not i386" % image.machine)
    expect(image.magic == 0x10B, "not a PE32 optional header")
    expect(image.subsystem == 2, "subsystem %d is not the Windows GUI" % image.subsystem)
    expect(image.entry != 0, "no entry point")
    for flag, name in [(IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"),
                       (IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"),
                       (IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE")]:
        expect(image.dll_characteristics & flag, "%s is not set" % name)
    # ASLR moves the image only when it can be relocated
    expect(not image.characteristics & IMAGE_FILE_RELOCS_STRIPPED, "relocations are stripped")
    expect(len(image.directories) > 5 and image.directories[5][1] > 0, "no base relocations")

    imports = image.imports()
    names = sorted(name.lower() for name in imports)
    expect(set(names) <= SYSTEM_DLLS, "imports from other than system DLLs: %s" % names)

    resources = image.resources()
    groups = resources.get(RT_GROUP_ICON, {})
    expect(len(groups) == 1, "expected one icon group, found %d" % len(groups))
    sizes = []
    for entries in groups.values():
        header = entries[0]
        count, = struct.unpack_from("<H", header, 4)
        sizes = sorted(header[6 + 14 * i] or 256 for i in range(count))
    expect(sizes == [16, 32], "icon sizes %s" % sizes)
    manifests = resources.get(RT_MANIFEST, {})
    manifest = manifests.get(1, [b""])[0].decode("utf-8", "replace")
    expect('requestedExecutionLevel level="asInvoker"' in manifest,
           "no manifest with requestedExecutionLevel asInvoker (resource 1)")

    # Zero-filled tables belong in .bss, which takes no room in the file; a long run of zeros
    # in a section's file data means they landed in initialised data instead.
    for name, _, _, raw in image.sections:
        raw_size = struct.unpack_from("<I", data, image.section_header(name) + 16)[0]
        run = longest_zero_run(data[raw:raw + raw_size])
        expect(run < 4096, "section %s holds %d zero bytes in a row" % (name, run))

    expect(data.count(RECORD_MARKER) == 1,
           "the record marker occurs %d times" % data.count(RECORD_MARKER))
    for signature in SIGNATURES:
        expect(signature not in data, "the stub holds the signature %r" % signature)

    print("%s: %d bytes, entry %#x" % (path, len(data), image.entry))
    for name in sorted(imports, key=str.lower):
        print("  imports %s: %d functions" % (name, len(imports[name])))
    for message in failures:
        print("FAIL " + message)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
