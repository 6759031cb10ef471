"""Archives of one entry of zeros past 4 GiB, made in seconds: the Deflate stream is one
1 MiB block of zeros compressed once, flushed to a byte boundary with a fresh dictionary and
repeated (zlib makes every repeat the same bytes), then an empty final block. The records
are laid as zip tools lay an entry of 4 GiB or more: sizes of all ones in both headers, a
ZIP64 extra field, a ZIP64 end record and its locator."""

import struct
import zlib

MIB = 1 << 20


def zeros_crc(size):
    crc, block = 0, bytes(16 * MIB)
    while size:
        take = min(size, len(block))
        crc = zlib.crc32(block[:take] if take < len(block) else block, crc)
        size -= take
    return crc


def _deflated_zeros(size, write):
    """Writes a raw Deflate stream of `size` zeros (a multiple of 1 MiB); returns its length."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = compressor.compress(bytes(MIB)) + compressor.flush(zlib.Z_FULL_FLUSH)
    again = compressor.compress(bytes(MIB)) + compressor.flush(zlib.Z_FULL_FLUSH)
    assert piece == again, "zlib's flushed blocks of zeros differ"
    tail = compressor.flush()
    for _ in range(size // MIB):
        write(piece)
    write(tail)
    return len(piece) * (size // MIB) + len(tail)


def zeros_zip64(path, size, method=8, name=b"zeros.bin"):
    """A ZIP of one entry NAME holding `size` zeros (a multiple of 1 MiB), Deflate (8) or
    stored (0; the data is written as a hole, so the file is sparse)."""
    assert size % MIB == 0
    crc = zeros_crc(size)
    with open(path, "wb") as f:
        local_extra = struct.pack("<HHQQ", 1, 16, size, 0)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0x6000, 0x5A21, crc,
                            0xFFFFFFFF, 0xFFFFFFFF, len(name), len(local_extra)))
        f.write(name)
        size_at = f.tell() + 12
        f.write(local_extra)
        start = f.tell()
        if method == 8:
            compressed = _deflated_zeros(size, f.write)
        else:
            f.seek(size - 1, 1)
            f.write(b"\0")
            compressed = size
        central = f.tell()
        f.seek(size_at)
        f.write(struct.pack("<Q", compressed))
        f.seek(start + compressed)
        central_extra = struct.pack("<HHQQ", 1, 16, size, compressed)
        header = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0345, 45, 0, method, 0x6000,
                             0x5A21, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name),
                             len(central_extra), 0, 0, 0, 0o100644 << 16, 0)
        f.write(header + name + central_extra)
        end64 = f.tell()
        central_size = end64 - central
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, central_size,
                            central))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, central_size,
                            min(central, 0xFFFFFFFF), 0))
    return crc


def all_zeros(path, size):
    """True when the file holds exactly `size` zero bytes."""
    block = bytes(16 * MIB)
    with open(path, "rb") as f:
        left = size
        while left:
            piece = f.read(min(left, len(block)))
            if not piece or piece != block[:len(piece)]:
                return False
            left -= len(piece)
        return f.read(1) == b""
