"""Icon files made here and an independent reading of a PE image's resources: the resource
directory entry of the optional header, the three levels of the tree (type, name, language),
the data entries and the version resource's nodes."""

import struct
import zlib

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


# --- icon files ---------------------------------------------------------------------------

def bmp_image(size, rgb):
    """A 32-bit DIB as .ico files hold it: height doubled for the AND mask that follows."""
    r, g, b = rgb
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = ((size + 31) // 32) * 4
    return header + bytes([b, g, r, 255]) * (size * size) + bytes(mask_row * size)


def png_image(size, rgb):
    raw = b"".join(b"\0" + bytes(tuple(rgb) + (255,)) * size for _ in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_file(rgb, sizes=(16, 32, 48, 256)):
    """An .ico of one colour: DIB images, and a PNG one for 256 pixels as modern icons have."""
    images = [(size, png_image(size, rgb) if size >= 256 else bmp_image(size, rgb)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                           offset + len(body))
        body += data
    return out + body, images


# --- reading resources ---------------------------------------------------------------------

def sections_of(data):
    lfanew, = struct.unpack_from("<I", data, 0x3C)
    count, = struct.unpack_from("<H", data, lfanew + 6)
    opt_size, = struct.unpack_from("<H", data, lfanew + 20)
    opt = lfanew + 24
    table = opt + opt_size
    sections = []
    for i in range(count):
        name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((name.rstrip(b"\0"), va, max(vsize, rsize), raw, rsize))
    directory_rva, directory_size = struct.unpack_from("<II", data, opt + 96 + 8 * 2)
    return sections, directory_rva, directory_size


def file_offset(sections, rva):
    for name, va, vsize, raw, rsize in sections:
        if va <= rva < va + rsize:
            return raw + rva - va
    raise AssertionError("RVA %#x in no section" % rva)


def read_resources(data):
    """{(type, name, language): bytes}; names are numbers or strings."""
    sections, rva, size = sections_of(data)
    if not rva:
        return {}
    base = file_offset(sections, rva)
    found = {}

    def name_of(field):
        if field & 0x80000000:
            at = base + (field & 0x7FFFFFFF)
            length, = struct.unpack_from("<H", data, at)
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return field

    def walk(at, path):
        named, numbered = struct.unpack_from("<HH", data, base + at + 12)
        previous = None
        for i in range(named + numbered):
            field, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            key = name_of(field)
            # Entries sorted as the loader searches them: names first, then ascending numbers.
            if previous is not None and isinstance(previous, int) and isinstance(key, int):
                assert previous < key, "resource entries out of order"
            previous = key
            if target & 0x80000000:
                assert len(path) < 2, "a directory below the language level"
                walk(target & 0x7FFFFFFF, path + (key,))
            else:
                assert len(path) == 2, "data above the language level"
                data_rva, data_size, _, _ = struct.unpack_from("<IIII", data, base + target)
                start = file_offset(sections, data_rva)
                found[path + (key,)] = data[start:start + data_size]
    walk(0, ())
    return found


def version_strings(block):
    """The fixed version (four numbers) and the strings of a version resource."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        children = []
        child = (value_at + value_size + 3) & ~3
        while child < at + length:
            children.append(child)
            child = (child + struct.unpack_from("<H", block, child)[0] + 3) & ~3
        return key, block[value_at:value_at + value_size], children, length
    key, fixed, children, length = node(0)
    assert key == "VS_VERSION_INFO" and length == len(block), (key, length, len(block))
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed)
    assert signature == 0xFEEF04BD
    version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for child in children:
        child_key, _, tables, _ = node(child)
        if child_key != "StringFileInfo":
            continue
        for table in tables:
            table_key, _, entries, _ = node(table)
            for entry in entries:
                name, value, _, _ = node(entry)
                strings[(table_key, name)] = value.decode("utf-16-le").rstrip("\0")
    return version, strings
