"""The packager's icon and version information, read by Windows: a sealed file made with
--icon and --version-info is read with the version API and the icon API (verinfo.exe, built
with the stub), and still checks itself and extracts; signed afterwards, it verifies."""
import os
import subprocess
import sys

from winetest import case, check, compare_trees, quote, winpath

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seal"))
from pe_resources import icon_file  # noqa: E402

GREEN = (0x12, 0x9A, 0x34)


def read_with_windows(s, exe, name):
    tool = os.path.join(s.bin, "verinfo.exe")
    check(os.path.exists(tool), "verinfo.exe is not built (make stub)")
    log = s.path(name + ".log")
    code = s.wine_run([tool, winpath(exe)], log, 60)
    text = open(log, "rb").read().decode("utf-8", "replace")
    check(code == 0, "verinfo failed (%d):\n%s" % (code, text))
    values = {}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        values[key] = value.strip()
    return values


@case
def icon_and_version_read_by_windows(s):
    archive = s.zip("zebra", {"readme.txt": "zebra files\r\n", "docs/guide.txt": "guide " * 300})
    reference = s.unzip_reference(archive)
    ico, _ = icon_file(GREEN)
    with open(s.path("zebra.ico"), "wb") as out:
        out.write(ico)
    exe = s.seal(archive, "zebra-setup.exe", "--icon", s.path("zebra.ico"),
                 "--product-name", "Zebra Tools", "--company", "Zebra Ltd",
                 "--copyright", "\u00a9 2026 Zebra", "--product-version", "2.5.1.7")
    seen = read_with_windows(s, exe, "verinfo")
    expected = {"fixed": "2.5.1.7 signature=feef04bd", "translation": "040904b0",
                "CompanyName": "Zebra Ltd", "FileDescription": "Zebra Tools self-extracting archive",
                "FileVersion": "2.5.1.7", "ProductVersion": "2.5.1.7", "ProductName": "Zebra Tools",
                "LegalCopyright": "\u00a9 2026 Zebra", "OriginalFilename": "zebra-setup.exe",
                "InternalName": "zebra-setup", "icons": "1"}
    for key, value in expected.items():
        check(seen.get(key) == value, "%s: %r, expected %r" % (key, seen.get(key), value))
    # Each size drawn from the packager's icon: GetPixel gives 0x00BBGGRR.
    colour = "%02x%02x%02x" % (GREEN[2], GREEN[1], GREEN[0])
    for size in (16, 32, 48, 256):
        check(seen.get("icon%d" % size) == "%dx%d centre=%s" % (size, size, colour),
              "icon %d: %r" % (size, seen.get("icon%d" % size)))

    # The stub's own version information, when the packager gives none.
    plain = read_with_windows(s, s.seal(archive, "plain.exe"), "plain")
    check(plain.get("ProductName") == "Kestro Self-Extractor", "stub product name %r" % plain.get("ProductName"))
    check(plain.get("icon32", "").split()[0] == "32x32", "stub icon %r" % plain.get("icon32"))
    check(plain.get("icon32") != seen.get("icon32"), "the stub's icon is the packager's")

    # The program itself is unchanged: it checks itself and extracts.
    out = s.path("out")
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "nowindow 60000", "exit 5000"], name="run")
    check(t.ended_ok() and t.exit_code() == 0 and not t.boxes(), "the sealed file did not run:\n" + t.text)
    problems = compare_trees(reference, out)
    check(not problems, "extracted files differ:\n  " + "\n  ".join(problems))

    # Signed, it verifies and keeps its version information.
    key, cert = s.path("key.pem"), s.path("cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                    cert, "-days", "30", "-subj", "/CN=Zebra"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signed = s.path("signed.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", exe, "-out", signed],
                   check=True, stdout=subprocess.DEVNULL)
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(verified.returncode == 0, "signed file does not verify:\n" + verified.stdout)
    check(read_with_windows(s, signed, "signed").get("ProductName") == "Zebra Tools", "signing lost the version")
