#!/usr/bin/env python3
"""Builds the stub's embedded resources from their source form.

Reads resources/catalogue.txt (the message texts and the place of the main dialog template)
and the dialog templates resources/*.dlg, and writes one C++ file that defines

    CatalogueOffsets[54]   the offset of each of the 53 entries in the decoded catalogue, then 0
    CatalogueBlob          the catalogue as a raw Deflate stream (no zlib or gzip wrapper)
    PasswordTemplateBlob   the password dialog template, also raw Deflate

with their sizes. Texts are stored in the OEM code page (437 here); the stub converts them to
the ANSI code page once, at start-up. Templates are classic dialog templates (not the extended
form) with UTF-16 strings.

Usage: make_catalogue.py --out FILE.cpp
Standard library only.
"""

import argparse
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

CATALOGUE_ENTRIES = 53          # texts 0..51 and the main dialog template
MAIN_TEMPLATE_ENTRY = 52
CATALOGUE_GUARD_OFFSET = 5617   # the stub's decode buffer ends in two guard bytes here
MAIN_TEMPLATE_SIZE = 650
PASSWORD_TEMPLATE_SIZE = 414
PASSWORD_TEMPLATE_BUFFER = 600
MAIN_TEMPLATE_COPY = 1024       # start-up copies this much from entry 52 on
OEM_CODEPAGE = "cp437"

# Nothing before the archive may hold a complete ZIP signature (readers that scan the file
# must meet them only inside the archive), and the record marker must occur once only.
FORBIDDEN_PATTERNS = [
    b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK00", b"PK\x07\x08",
    b"JOV\x01sfx\x02",
]

STYLE_NAMES = {
    "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_VISIBLE": 0x10000000,
    "WS_DISABLED": 0x08000000, "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000,
    "WS_DLGFRAME": 0x00400000, "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000,
    "WS_SYSMENU": 0x00080000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80, "DS_3DLOOK": 0x04, "DS_CENTER": 0x0800,
    "SS_LEFT": 0x0, "SS_CENTER": 0x1, "SS_RIGHT": 0x2, "SS_NOPREFIX": 0x80,
    "ES_LEFT": 0x0, "ES_CENTER": 0x1, "ES_RIGHT": 0x2, "ES_MULTILINE": 0x4,
    "ES_PASSWORD": 0x20, "ES_AUTOHSCROLL": 0x80, "ES_READONLY": 0x800,
    "BS_PUSHBUTTON": 0x0, "BS_DEFPUSHBUTTON": 0x1, "BS_CHECKBOX": 0x2,
    "BS_AUTOCHECKBOX": 0x3, "BS_RADIOBUTTON": 0x4, "BS_GROUPBOX": 0x7,
    "BS_AUTORADIOBUTTON": 0x9,
}

# Predefined window classes, stored as 0xFFFF and an atom.
CLASS_ATOMS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82, "LISTBOX": 0x83,
               "SCROLLBAR": 0x84, "COMBOBOX": 0x85}


class SourceError(Exception):
    pass


# --- tokens -----------------------------------------------------------------------------

class Word(str):
    """A bare word of a source file."""


class Text(bytes):
    """A quoted string of a source file, escapes resolved, as OEM bytes."""


def unescape(body, where):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            try:
                out += c.encode(OEM_CODEPAGE)
            except UnicodeEncodeError:
                raise SourceError(f"{where}: {c!r} has no place in code page 437")
            i += 1
            continue
        i += 1
        if i >= len(body):
            raise SourceError(f"{where}: backslash at the end of a string")
        e = body[i]
        if e == "n":
            out.append(0x0A)
        elif e == "t":
            out.append(0x09)
        elif e in "\\\"":
            out.append(ord(e))
        elif e == "x":
            digits = body[i + 1:i + 3]
            if len(digits) != 2 or any(d not in "0123456789abcdefABCDEF" for d in digits):
                raise SourceError(f"{where}: \\x needs two hex digits")
            out.append(int(digits, 16))
            i += 2
        else:
            raise SourceError(f"{where}: unknown escape \\{e}")
        i += 1
    if 0 in out:
        raise SourceError(f"{where}: a NUL inside a text")
    return Text(bytes(out))


def tokenize(path):
    """Yields (token, line number, starts a line) for one source file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        where = f"{os.path.basename(path)}:{number}"
        i = 0
        first = not line[:1].isspace()
        while i < len(line):
            c = line[i]
            if c.isspace():
                i += 1
                continue
            if c == "#":
                break
            if c == '"':
                j = i + 1
                while j < len(line) and line[j] != '"':
                    j += 2 if line[j] == "\\" else 1
                if j >= len(line):
                    raise SourceError(f"{where}: unterminated string")
                yield unescape(line[i + 1:j], where), where, first
                i = j + 1
            else:
                j = i
                while j < len(line) and not line[j].isspace() and line[j] != '"':
                    j += 1
                yield Word(line[i:j]), where, first
                i = j
            first = False


def records(path):
    """Groups tokens into records: a record starts on a line that does not begin with a blank."""
    current = []
    for token, where, first in tokenize(path):
        if first and current:
            yield current
            current = []
        current.append((token, where))
    if current:
        yield current


# --- dialog templates -------------------------------------------------------------------

def parse_number(token, where):
    if not isinstance(token, Word):
        raise SourceError(f"{where}: a number is needed")
    try:
        return int(token, 0)
    except ValueError:
        raise SourceError(f"{where}: {token!r} is not a number")


def parse_style(token, where):
    if not isinstance(token, Word):
        raise SourceError(f"{where}: a style is needed")
    value = 0
    for part in token.split("|"):
        if part in STYLE_NAMES:
            value |= STYLE_NAMES[part]
        else:
            value |= parse_number(Word(part), where)
    return value


def parse_fields(record, shape):
    """Reads 'keyword values...' pairs of one record by a shape {keyword: [kinds]}."""
    fields = {}
    i = 1
    while i < len(record):
        key, where = record[i]
        if not isinstance(key, Word) or key not in shape:
            raise SourceError(f"{where}: unexpected {key!r}")
        if key in fields:
            raise SourceError(f"{where}: {key} given twice")
        values = []
        for kind in shape[key]:
            i += 1
            if i >= len(record):
                raise SourceError(f"{where}: {key} needs more values")
            token, vwhere = record[i]
            if kind == "number":
                values.append(parse_number(token, vwhere))
            elif kind == "style":
                values.append(parse_style(token, vwhere))
            elif kind == "text":
                if not isinstance(token, Text):
                    raise SourceError(f"{vwhere}: a quoted string is needed")
                values.append(bytes(token))
            elif kind == "class":
                if isinstance(token, Text):
                    values.append(bytes(token))
                elif token in CLASS_ATOMS:
                    values.append(CLASS_ATOMS[token])
                else:
                    raise SourceError(f"{vwhere}: unknown class {token!r}")
        fields[key] = values
        i += 1
    missing = [k for k in shape if k not in fields]
    if missing:
        raise SourceError(f"{record[0][1]}: missing {', '.join(missing)}")
    return fields


DIALOG_SHAPE = {"style": ["style"], "exstyle": ["style"], "rect": ["number"] * 4,
                "title": ["text"], "font": ["number", "text"], "size": ["number"]}
CONTROL_SHAPE = {"id": ["number"], "class": ["class"], "style": ["style"],
                 "exstyle": ["style"], "rect": ["number"] * 4, "text": ["text"]}


def utf16z(text):
    # Template strings are ASCII in practice; decode as code page 437 for anything else.
    return text.decode(OEM_CODEPAGE).encode("utf-16-le") + b"\0\0"


def align4(blob):
    return blob + b"\0" * (-len(blob) % 4)


def read_template(path):
    dialog = None
    controls = []
    for record in records(path):
        head, where = record[0]
        if head == "dialog" and dialog is None:
            dialog = parse_fields(record, DIALOG_SHAPE)
        elif head == "control" and dialog is not None:
            controls.append(parse_fields(record, CONTROL_SHAPE))
        else:
            raise SourceError(f"{where}: expected 'dialog' first, then 'control' lines")
    if dialog is None:
        raise SourceError(f"{path}: no dialog")
    return dialog, controls


def build_template(path):
    """A classic dialog template: header, menu, class, title, font, then each control on a
    4-byte boundary. The declared size is the stored length; what follows the last control
    is zero filler, which the dialog manager never reads."""
    dialog, controls = read_template(path)
    x, y, cx, cy = dialog["rect"]
    blob = struct.pack("<IIHhhhh", dialog["style"][0], dialog["exstyle"][0], len(controls),
                       x, y, cx, cy)
    blob += b"\0\0" + b"\0\0" + utf16z(dialog["title"][0])  # no menu, default class
    if dialog["style"][0] & STYLE_NAMES["DS_SETFONT"]:
        blob += struct.pack("<H", dialog["font"][0]) + utf16z(dialog["font"][1])
    for control in controls:
        blob = align4(blob)
        x, y, cx, cy = control["rect"]
        blob += struct.pack("<IIhhhhH", control["style"][0], control["exstyle"][0],
                            x, y, cx, cy, control["id"][0])
        cls = control["class"][0]
        blob += struct.pack("<HH", 0xFFFF, cls) if isinstance(cls, int) else utf16z(cls)
        blob += utf16z(control["text"][0])
        blob += b"\0\0"  # no creation data
    size = dialog["size"][0]
    if len(blob) > size:
        raise SourceError(f"{path}: the template needs {len(blob)} bytes, more than its "
                          f"size {size}")
    return blob + b"\0" * (size - len(blob))


# --- the catalogue ----------------------------------------------------------------------

def read_catalogue(path):
    """Returns a list of 53 entries: (kind, value, anchor) with kind 'text', 'filler' or
    'template'."""
    entries = {}
    for record in records(path):
        head, where = record[0]
        index = parse_number(head, where)
        if not 0 <= index < CATALOGUE_ENTRIES:
            raise SourceError(f"{where}: index {index} out of range")
        if index in entries:
            raise SourceError(f"{where}: entry {index} given twice")
        rest = record[1:]
        anchor = None
        if rest and rest[0][0] == "at":
            if len(rest) < 2:
                raise SourceError(f"{where}: 'at' needs an offset")
            anchor = parse_number(rest[1][0], rest[1][1])
            rest = rest[2:]
        if rest and rest[0][0] == "filler":
            if len(rest) != 1 or anchor is not None:
                raise SourceError(f"{where}: a filler takes nothing else")
            entries[index] = ("filler", None, None)
        elif rest and rest[0][0] == "template":
            if len(rest) != 2:
                raise SourceError(f"{where}: template needs one file name")
            name = rest[1][0]
            name = name.decode() if isinstance(name, Text) else str(name)
            entries[index] = ("template", os.path.join(HERE, name), anchor)
        else:
            if not rest or not all(isinstance(t, Text) for t, _ in rest):
                raise SourceError(f"{where}: entry {index} needs quoted text")
            entries[index] = ("text", b"".join(t for t, _ in rest), anchor)
    missing = [i for i in range(CATALOGUE_ENTRIES) if i not in entries]
    if missing:
        raise SourceError(f"{path}: entries missing: {missing}")
    return [entries[i] for i in range(CATALOGUE_ENTRIES)]


def lay_out_catalogue(entries):
    """Packs the entries in index order and sizes the fillers so that every anchored entry
    begins at its offset. Returns (decoded catalogue, offsets)."""
    pieces = []
    for kind, value, _ in entries:
        if kind == "text":
            pieces.append(value + b"\0")
        elif kind == "template":
            pieces.append(build_template(value))
        else:
            pieces.append(None)
    # Size fillers between anchors: every filler holds at least its NUL; the room left over
    # is shared out, the first fillers taking the odd bytes.
    offset = 0
    fillers = []
    for index, (kind, _, anchor) in enumerate(entries):
        if anchor is not None:
            needed = anchor - offset
            if needed < 0 or (needed > 0 and not fillers):
                raise SourceError(f"entry {index} cannot begin at {anchor}: the entries "
                                  f"before it end at {offset + len(fillers)} and "
                                  f"{len(fillers)} fillers can take up the difference")
            if fillers:
                if needed < len(fillers):
                    raise SourceError(f"entry {index} cannot begin at {anchor}: the texts "
                                      f"before it are {len(fillers) - needed} bytes too long")
                share, extra = divmod(needed, len(fillers))
                for n, f in enumerate(fillers):
                    pieces[f] = b"\0" * (share + (1 if n < extra else 0))
            fillers = []
            offset = anchor
        if kind == "filler":
            fillers.append(index)
        else:
            offset += len(pieces[index])
    for f in fillers:  # fillers after the last anchor: just a NUL
        pieces[f] = b"\0"
    offsets = []
    catalogue = b""
    for piece in pieces:
        offsets.append(len(catalogue))
        catalogue += piece
    for index, (_, _, anchor) in enumerate(entries):
        if anchor is not None and offsets[index] != anchor:
            raise SourceError(f"entry {index} begins at {offsets[index]}, not {anchor}")
    return catalogue, offsets


def check_catalogue(entries, catalogue, offsets):
    if len(catalogue) >= CATALOGUE_GUARD_OFFSET:
        raise SourceError(f"the decoded catalogue has {len(catalogue)} bytes; it must end "
                          f"before {CATALOGUE_GUARD_OFFSET}")
    template = catalogue[offsets[MAIN_TEMPLATE_ENTRY]:]
    if entries[MAIN_TEMPLATE_ENTRY][0] != "template" or len(template) != MAIN_TEMPLATE_SIZE:
        raise SourceError(f"entry {MAIN_TEMPLATE_ENTRY} must be the {MAIN_TEMPLATE_SIZE}-byte "
                          f"main dialog template")
    # Start-up copies a fixed stretch from the template's start; it must lie inside the
    # decode buffer.
    if offsets[MAIN_TEMPLATE_ENTRY] + MAIN_TEMPLATE_COPY > CATALOGUE_GUARD_OFFSET + 2:
        raise SourceError("the main template starts too late for its copy")
    for index, (kind, value, _) in enumerate(entries):
        if kind == "template" and index != MAIN_TEMPLATE_ENTRY:
            raise SourceError(f"entry {index}: only entry {MAIN_TEMPLATE_ENTRY} is a template")
    about = entries[43][1]
    if b"%" in about:
        raise SourceError("entry 43 is used as a format without arguments: no percent sign")
    if len(about) + 1 > 512:
        raise SourceError("entry 43 must fit the 512-byte About buffer")


# --- compression and output --------------------------------------------------------------

def deflate_raw(data):
    """Raw Deflate that holds none of the forbidden byte patterns. Tries the usual settings
    in a fixed order so that the output is reproducible."""
    for level in (9, 8, 7, 6):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
            for mem_level in (9, 8):
                c = zlib.compressobj(level, zlib.DEFLATED, -15, mem_level, strategy)
                blob = c.compress(data) + c.flush()
                if not any(p in blob for p in FORBIDDEN_PATTERNS):
                    if zlib.decompress(blob, -15) != data:
                        raise SourceError("raw Deflate round trip failed")
                    return blob
    raise SourceError("every compression setting produced a ZIP signature in the blob")


def c_bytes(blob):
    lines = []
    for i in range(0, len(blob), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in blob[i:i + 16]) + ",")
    return "\n".join(lines)


def render(offsets, catalogue_blob, password_blob):
    table = []
    for i in range(0, len(offsets), 8):
        table.append("    " + ", ".join(str(o) for o in offsets[i:i + 8]) + ",")
    return f"""// Generated by resources/make_catalogue.py from the files in resources/. Do not edit.
#include "image/catalogue.h"

const DWORD CatalogueOffsets[CATALOGUE_ENTRIES + 1] = {{
{chr(10).join(table)}
}};

const BYTE CatalogueBlob[] = {{
{c_bytes(catalogue_blob)}
}};
const DWORD CatalogueBlobSize = {len(catalogue_blob)};

const BYTE PasswordTemplateBlob[] = {{
{c_bytes(password_blob)}
}};
const DWORD PasswordTemplateBlobSize = {len(password_blob)};
"""


def build():
    """Returns (offsets with the closing 0, decoded catalogue, password template)."""
    entries = read_catalogue(os.path.join(HERE, "catalogue.txt"))
    catalogue, offsets = lay_out_catalogue(entries)
    check_catalogue(entries, catalogue, offsets)
    password = build_template(os.path.join(HERE, "password.dlg"))
    if len(password) != PASSWORD_TEMPLATE_SIZE:
        raise SourceError(f"the password template has {len(password)} bytes, not "
                          f"{PASSWORD_TEMPLATE_SIZE}")
    return offsets + [0], catalogue, password


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="the C++ file to write")
    args = parser.parse_args()
    try:
        offsets, catalogue, password = build()
        text = render(offsets, deflate_raw(catalogue), deflate_raw(password))
    except (SourceError, OSError) as e:
        print(f"make_catalogue: {e}", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    temporary = args.out + ".tmp"
    with open(temporary, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(temporary, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
