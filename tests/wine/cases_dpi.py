"""The main dialog on a 144 DPI screen (LogPixels 144): the stub's manifest declares it
DPI-aware, so Windows lets it lay itself out at the screen's DPI (its dialog units scale
with the font) instead of stretching a 96 DPI drawing. Screenshots before (the same stub
with the manifest setting blanked out) and after land in the artifacts folder."""
import os
import subprocess

from winetest import CAPTION, case, check, quote, winpath

DPI_SETTING = (b'<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true'
               b'</dpiAware>')


def set_dpi(s, dpi):
    for key in (r"HKCU\Control Panel\Desktop",
                r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
        subprocess.run(["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                       env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    s.restart()


def image_size(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], stdout=subprocess.PIPE, text=True, check=True)
    width, height = out.stdout.split()
    return int(width), int(height)


def shoot_dialog(s, exe, shot):
    """A screenshot of the main dialog."""
    caption = CAPTION + " - " + exe.rsplit("/", 1)[-1]
    seen = {}

    def hold():
        seen["shot"] = s.screenshot(shot, caption)[0]
    t = s.drive(["start " + quote('"%s"' % winpath(exe)), "waitsub #32770 %s 20000" % quote(CAPTION + " - "),
                 "move 0 0", "hold shot", "click 2", "nowindow 15000", "exit 5000"], name=shot,
                holds={"shot": hold})
    check(t.ended_ok() and t.exit_code() == 0, "the dialog did not open and close:\n" + t.text)
    return seen["shot"]


@case
def dialog_at_144_dpi_before_and_after(s):
    stub = open(s.stub, "rb").read()
    check(stub.count(DPI_SETTING) == 1, "the stub's manifest does not declare DPI awareness")
    unaware = s.path("unaware-stub.exe")
    # The same stub with the setting turned into an XML comment of the same length.
    blank = b"<!--" + b" " * (len(DPI_SETTING) - 7) + b"-->"
    with open(unaware, "wb") as out:
        out.write(stub.replace(DPI_SETTING, blank))
    archive = s.zip("sample", {"readme.txt": "hello\r\n"})
    before = s.seal(archive, "before.exe", stub=unaware)
    after = s.seal(archive, "after.exe")
    shot_96 = shoot_dialog(s, after, "dpi96-after")
    set_dpi(s, 144)
    try:
        shot_before = shoot_dialog(s, before, "dpi144-before")
        shot_after = shoot_dialog(s, after, "dpi144-after")
    finally:
        set_dpi(s, 96)
    (w96, h96), (wb, hb), (wa, ha) = image_size(shot_96), image_size(shot_before), image_size(shot_after)
    print("     dialog: %dx%d at 96 DPI; at 144 DPI %dx%d before, %dx%d after; %s, %s"
          % (w96, h96, wb, hb, wa, ha, shot_before, shot_after))
    # Laid out at the screen's DPI: about half as large again as at 96 DPI, in both
    # directions, with the same proportions (the layout holds). Wine draws windows of
    # programs that are not DPI-aware the same way (Windows would stretch them as a
    # bitmap), so before and after agree here.
    check(1.3 < wa / w96 < 1.7 and 1.3 < ha / h96 < 1.7,
          "at 144 DPI the dialog is %dx%d, at 96 DPI %dx%d" % (wa, ha, w96, h96))
    check((wa, ha) == (wb, hb), "the layout changed: %dx%d before, %dx%d after" % (wb, hb, wa, ha))
