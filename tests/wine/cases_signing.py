"""A sealed file signed after sealing, as a distributor ships it: osslsigncode with a
certificate made here by openssl. The signature verifies, the signed program still checks
itself and extracts, and damage after signing is still reported: a changed archive byte by
the entry's CRC-32 (and by the signature), a changed byte below the archive by the image
check."""
import os
import subprocess
import zipfile
import zlib

from winetest import CAPTION, case, check, compare_trees, patch, quote, stub_record, winpath

HEADER_CORRUPT = ("Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
TEXT = b"A text that the signed program unzips; one byte of it gets changed later.\r\n" * 40


def tool(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def make_certificate(s):
    key, cert = s.path("key.pem"), s.path("cert.pem")
    code, output = tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "30", "-subj", "/CN=Kestro Wine Test Signer")
    check(code == 0, "openssl could not make a certificate:\n" + output)
    return key, cert


def sign(s, exe, key, cert, signed_name):
    signed = s.path(signed_name)
    code, output = tool("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Kestro test",
                        "-i", "https://example.invalid/", "-in", exe, "-out", signed)
    check(code == 0, "osslsigncode sign failed:\n" + output)
    return signed


def verify(path, cert):
    return tool("osslsigncode", "verify", "-CAfile", cert, "-in", path)


def stored_archive(s, name):
    """Entries stored, so that a changed data byte gives an exact Bad CRC report."""
    path = s.path(name + ".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("readme.txt", TEXT)
        z.writestr("docs/guide.txt", b"guide " * 300)
    return path


def run_auto(s, exe, out, name, box_answers=()):
    steps = ["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out)))]
    for _ in box_answers:
        steps += ["wait #32770 %s 60000" % quote(CAPTION), "click 1"]
    steps += ["nowindow 60000", "exit 5000"]
    return s.drive(steps, name=name)


@case
def signed_file_verifies_extracts_and_reports_damage(s):
    archive = stored_archive(s, "signed")
    reference = s.unzip_reference(archive)
    exe = s.seal(archive, "sealed.exe")
    key, cert = make_certificate(s)
    signed = sign(s, exe, key, cert, "signed.exe")
    code, output = verify(signed, cert)
    check(code == 0, "osslsigncode verify refused the signed file:\n" + output)

    out = s.path("out")
    t = run_auto(s, signed, out, "signed")
    check(t.ended_ok() and t.exit_code() == 0, "the signed file did not run:\n" + t.text)
    check(not t.boxes(), "boxes shown by the signed file: %s" % t.boxes())
    problems = compare_trees(reference, out, times=False)
    check(not problems, "extracted files differ:\n  " + "\n  ".join(problems))

    # One byte of the first entry's data, after signing.
    data = open(signed, "rb").read()
    record = stub_record(signed)
    local = record["ArchiveOffset"]
    name_length, extra_length = int.from_bytes(data[local + 26:local + 28], "little"), \
        int.from_bytes(data[local + 28:local + 30], "little")
    check(data[local + 30:local + 30 + name_length] == b"readme.txt", "readme.txt is not first")
    damaged = s.path("damaged.exe")
    open(damaged, "wb").write(data)
    at = local + 30 + name_length + extra_length + 10
    patch(damaged, at, bytes([data[at] ^ 0x01]))
    code, output = verify(damaged, cert)
    check(code != 0, "osslsigncode verify accepted a changed archive byte:\n" + output)
    out2 = s.path("out-damaged")
    t = run_auto(s, damaged, out2, "damaged", box_answers=[1])
    boxes = t.boxes()
    check(t.ended_ok() and boxes, "no report of the damage:\n" + t.text)
    changed = bytearray(TEXT)
    changed[10] ^= 0x01
    expected = ("ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file "
                "transfer error." % (winpath(os.path.join(out2, "readme.txt")),
                                     zlib.crc32(bytes(changed)), zlib.crc32(TEXT)))
    check(boxes[0]["text"] == expected, "report %r, expected %r" % (boxes[0]["text"], expected))

    # A byte below the archive (the settings block) after signing: the image check.
    below = s.path("below.exe")
    open(below, "wb").write(data)
    at = record["ArchiveOffset"] - 1
    patch(below, at, bytes([data[at] ^ 0x20]))
    t = run_auto(s, below, s.path("out-below"), "below", box_answers=[1])
    boxes = t.boxes()
    check(t.ended_ok() and boxes and boxes[0]["text"] == HEADER_CORRUPT,
          "a changed settings byte is not reported as header corrupt:\n" + t.text)


@case
def full_image_check_is_broken_by_signing(s):
    """--crc-full-image covers the PE headers, which signing rewrites: documented as such."""
    archive = stored_archive(s, "full")
    exe = s.seal(archive, "sealed-full.exe", "--crc-full-image")
    key, cert = make_certificate(s)
    signed = sign(s, exe, key, cert, "signed-full.exe")
    t = run_auto(s, signed, s.path("out"), "full", box_answers=[1])
    boxes = t.boxes()
    check(t.ended_ok() and boxes and boxes[0]["text"] == HEADER_CORRUPT,
          "expected header corrupt:\n" + t.text)
