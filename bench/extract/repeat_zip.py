#!/usr/bin/env python3
"""Makes a ZIP archive of a wanted size out of the entries of another one, without compressing
anything again: the chosen entries' records are copied as they stand, round after round, under
the folder names copy001/, copy002/, ... until the archive has reached the size asked for.

    repeat_zip.py SOURCE.zip OUT.zip BYTES [--min-compressed N]

Only entries with at least N compressed bytes are taken (default 4096), so that a large archive
stays within the 65535 entries of a plain end record. Prints "entries BYTES-OF-DATA BYTES-OUT".
"""

import argparse
import struct
import sys

LOCAL = b"PK\x03\x04"
CENTRAL = b"PK\x01\x02"
END = b"PK\x05\x06"
DESCRIPTOR = b"PK\x07\x08"
MAX_ENTRIES = 65535


def end_record(data):
    at = data.rfind(END, max(0, len(data) - 65557))
    if at < 0:
        sys.exit("no end record")
    (_, _, _, count, size, offset, _) = struct.unpack_from("<4H2IH", data, at + 4)
    return count, size, offset


def central_entries(data):
    count, size, offset = end_record(data)
    at = offset
    for _ in range(count):
        if data[at:at + 4] != CENTRAL:
            sys.exit("bad central directory at %d" % at)
        fields = struct.unpack_from("<6H3I5H2I", data, at + 4)
        (_, _, flags, _, _, _, crc, csize, usize, nlen, xlen, clen, _, _, _, local) = fields
        name = data[at + 46:at + 46 + nlen]
        yield {
            "header": data[at:at + 46],
            "name": name,
            "extra": data[at + 46 + nlen:at + 46 + nlen + xlen],
            "comment": data[at + 46 + nlen + xlen:at + 46 + nlen + xlen + clen],
            "flags": flags,
            "csize": csize,
            "local": local,
        }
        at += 46 + nlen + xlen + clen


def local_record(data, entry):
    """The local header's fixed part, its extra field and the data (with any descriptor)."""
    at = entry["local"]
    if data[at:at + 4] != LOCAL:
        sys.exit("bad local header at %d" % at)
    nlen, xlen = struct.unpack_from("<2H", data, at + 26)
    start = at + 30 + nlen + xlen
    end = start + entry["csize"]
    if entry["flags"] & 8:
        end += 16 if data[end:end + 4] == DESCRIPTOR else 12
    return data[at:at + 30], data[at + 30 + nlen:start], data[start:end]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("bytes", type=int)
    parser.add_argument("--min-compressed", type=int, default=4096)
    args = parser.parse_args()

    data = open(args.source, "rb").read()
    chosen = [e for e in central_entries(data)
              if e["csize"] >= args.min_compressed and not e["name"].endswith(b"/")]
    if not chosen:
        sys.exit("no entry is large enough")
    central = []
    written = 0
    with open(args.out, "wb") as out:
        round_no = 0
        while written < args.bytes:
            round_no += 1
            prefix = b"copy%03d/" % round_no
            for entry in chosen:
                if written >= args.bytes:
                    break
                if len(central) == MAX_ENTRIES:
                    sys.exit("more than %d entries needed; raise --min-compressed" % MAX_ENTRIES)
                fixed, extra, body = local_record(data, entry)
                name = prefix + entry["name"]
                header = fixed[:26] + struct.pack("<H", len(name)) + fixed[28:30]
                central.append(entry["header"][:28] + struct.pack("<H", len(name)) +
                               entry["header"][30:42] + struct.pack("<I", written) +
                               name + entry["extra"] + entry["comment"])
                out.write(header + name + extra + body)
                written += len(header) + len(name) + len(extra) + len(body)
        directory = b"".join(central)
        out.write(directory)
        out.write(END + struct.pack("<4H2IH", 0, 0, len(central), len(central), len(directory),
                                    written, 0))
    print(len(central), written, written + len(directory) + 22)


if __name__ == "__main__":
    main()
