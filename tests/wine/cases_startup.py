"""Start-up paths of the real stub under Wine: the self-checks of a sealed file, -info, an
incomplete file, the start-up message with each kind of buttons, and the main dialog opening.
Every case checks the exact text and caption shown and that the program ends with code 0."""
import os

from winetest import CAPTION, case, check, patch, quote, stub_record, winpath

HEADER_CORRUPT = ("Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
INFO = "Packed by the Wine tests.\nSecond line, with \"quotes\" and\ttab."

MAIN_CAPTION_PREFIX = CAPTION + " - "


def sample(s):
    return s.zip("sample", {"readme.txt": "hello from the archive\r\n",
                            "docs/guide.txt": "guide " * 300,
                            "docs/empty/": None})


def command(exe, tail=""):
    """The command line a shell makes: the program quoted, then the tail as typed."""
    return quote('"%s"%s' % (winpath(exe), tail))


def run_expecting_box(s, exe, tail, caption, text, buttons, icon, answer=1, name="script"):
    """Starts the program, expects exactly one message box with this caption, text, buttons
    and icon and no owner, answers it, and expects the program to end with 0 without showing
    anything else."""
    t = s.drive(["start " + command(exe, tail),
                 "wait #32770 %s 20000" % quote(caption),
                 "click %d" % answer,
                 "nowindow 15000",
                 "exit 5000"], name=name)
    boxes = t.boxes()
    check(t.ended_ok() and boxes, "no box for tail %r:\n%s" % (tail, t.text))
    box = boxes[0]
    check(box["text"] == text, "tail %r: text %r, expected %r" % (tail, box["text"], text))
    check(box["buttons"] == buttons, "tail %r: buttons %s, expected %s" % (tail, box["buttons"], buttons))
    check(box["icon"] == icon, "tail %r: icon %s, expected %s" % (tail, box["icon"], icon))
    check(box["owner"] == "no", "tail %r: the box has an owner" % tail)
    unexpected = [w for w in t.windows() if w["unexpected"]]
    check(not unexpected, "tail %r: more windows after the box: %s" % (tail, unexpected))
    check(t.exit_code() == 0, "tail %r: exit code %s" % (tail, t.exit_code()))
    return t


def run_expecting_dialog(s, exe, tail="", name="script", before=(), inspect=(), holds=None):
    """Starts the program, answers the boxes of `before` ((caption, button) pairs), expects
    the main dialog, runs `inspect` steps on it, closes it and expects exit code 0."""
    steps = ["start " + command(exe, tail)]
    for caption, button in before:
        steps += ["wait #32770 %s 20000" % quote(caption), "click %d" % button]
    steps += ["waitsub #32770 %s 20000" % quote(MAIN_CAPTION_PREFIX), "controls", *inspect,
              "click 2", "nowindow 15000", "exit 5000"]
    t = s.drive(steps, name=name, holds=holds)
    check(t.ended_ok(), "tail %r: the main dialog did not open and close:\n%s" % (tail, t.text))
    dialog = t.windows()[len(before)]
    check(dialog["class"] == "#32770" and dialog["caption"].startswith(MAIN_CAPTION_PREFIX),
          "tail %r: not the main dialog: %s" % (tail, dialog))
    check(t.exit_code() == 0, "tail %r: exit code %s" % (tail, t.exit_code()))
    return t, dialog


@case
def info_option_shows_info_text(s):
    exe = s.seal(sample(s), "sfx.exe", "--info", INFO)
    # (tail, shows InfoText): found anywhere in the tail, case matters
    table = [(" -info", True), (" x-infox", True), (" /auto -info", True), ("", False), (" -INFO", False)]
    for number, (tail, shows) in enumerate(table):
        name = "run%d" % number
        if shows:
            run_expecting_box(s, exe, tail, CAPTION, INFO, "OK", "no", name=name)
        else:
            run_expecting_dialog(s, exe, tail, name=name)


@case
def program_path_with_blanks(s):
    """The command tail is cut after the quoted program path, blanks and all."""
    exe = s.seal(sample(s), os.path.join("my programs", "setup 2.exe"), "--info", INFO)
    run_expecting_box(s, exe, " -info", CAPTION, INFO, "OK", "no")
    t, dialog = run_expecting_dialog(s, exe, name="dialog")
    check(dialog["caption"] == CAPTION + " - setup 2.exe", "caption %r" % dialog["caption"])


@case
def folder_dot_is_program_folder(s):
    """DefaultFolder "." shows the program's own folder, which start-up made current; for a
    program in a drive's root that is the drive's root."""
    os.makedirs(s.path("disk"))
    exe = s.seal(sample(s), os.path.join("disk", "sfx.exe"), "--folder", ".")
    t, _ = run_expecting_dialog(s, exe, name="folder", inspect=["text 106"])
    check(t.texts()[106] == winpath(s.path("disk")), "folder %r" % t.texts()[106])
    s.swap_disk("r", s.path("disk"))
    try:
        t = s.drive(["start " + quote("R:\\SFX.EXE"), "waitsub #32770 %s 20000" % quote(MAIN_CAPTION_PREFIX),
                     "text 106", "click 2", "nowindow 15000", "exit 5000"], name="root")
    finally:
        s.swap_disk("r")
    check(t.ended_ok() and t.exit_code() == 0, "from R:\\: run failed:\n" + t.text)
    check(t.texts()[106] in ("R:\\", "r:\\"), "folder from the drive root %r" % t.texts()[106])
    # the long name found on disk, not the name as typed, is the one the dialog shows
    check(t.windows()[0]["caption"] == CAPTION + " - sfx.exe", "caption %r" % t.windows()[0]["caption"])


@case
def changed_image_reports_header_corrupt(s):
    archive = sample(s)
    # The full-image check, which covers the MS-DOS stub too.
    exe = s.seal(archive, "sfx.exe", "--info", INFO, "--crc-full-image")
    record = stub_record(exe)
    check(record["ImageCrc"] != 0 and record["SettingsOffset"] != 0, "sealed without image check: %s" % record)
    data = open(exe, "rb").read()
    dos_text = data.find(b"DOS mode")
    check(0 < dos_text < 0x80, "no MS-DOS stub text in the stub")
    # (what, offset of the byte flipped): anything below ArchiveOffset but the stored CRC
    table = [("MS-DOS stub", dos_text),
             ("SettingsBlock", record["SettingsOffset"] + 1),
             ("last byte below the archive", record["ArchiveOffset"] - 1)]
    for number, (what, offset) in enumerate(table):
        damaged = s.path("damaged%d.exe" % number)
        with open(damaged, "wb") as out:
            out.write(data)
        patch(damaged, offset, bytes([data[offset] ^ 0x20]))
        run_expecting_box(s, damaged, "", CAPTION, HEADER_CORRUPT, "OK", "yes", name="run%d" % number)
        # -info is looked at only after the self-checks
        run_expecting_box(s, damaged, " -info", CAPTION, HEADER_CORRUPT, "OK", "yes",
                          name="info%d" % number)
    # A byte of the archive itself is not the image check's business: the entry's CRC-32
    # catches it at extraction.
    in_archive = s.path("archive-byte.exe")
    with open(in_archive, "wb") as out:
        out.write(data)
    offset = record["ArchiveOffset"] + 40
    patch(in_archive, offset, bytes([data[offset] ^ 0x20]))
    run_expecting_dialog(s, in_archive, name="archive-byte")


@case
def image_check_off_accepts_changed_image(s):
    exe = s.seal(sample(s), "sfx.exe", "--no-crc", "--info", INFO)
    record = stub_record(exe)
    check(record["ImageCrc"] == 0, "--no-crc still stores an image CRC")
    at = open(exe, "rb").read().find(INFO.encode(), record["SettingsOffset"])
    check(record["SettingsOffset"] < at < record["ArchiveOffset"], "InfoText not in the SettingsBlock")
    patch(exe, at, b"#")
    run_expecting_box(s, exe, " -info", CAPTION, "#" + INFO[1:], "OK", "no")


@case
def truncated_file_reports_damage(s):
    exe = s.seal(sample(s), "sfx.exe")
    record = stub_record(exe)
    size = os.path.getsize(exe)
    check(record["EndRecordOffset"] > record["ArchiveOffset"], "no end record offset: %s" % record)
    # cut inside the end record, and (a partial download) in the middle of the archive
    for number, cut in enumerate([record["EndRecordOffset"] + 2,
                                  (record["ArchiveOffset"] + record["EndRecordOffset"]) // 2]):
        truncated = s.path("truncated%d.exe" % number)
        with open(exe, "rb") as source, open(truncated, "wb") as out:
            out.write(source.read(cut))
        check(os.path.getsize(truncated) < size, "not truncated")
        run_expecting_box(s, truncated, "", CAPTION, DAMAGED, "OK", "yes", name="run%d" % number)


@case
def changed_entry_point_reports_damage(s):
    # The image check would catch any change first, so it is off here. The recorded entry
    # point no longer matches the one in the PE header of the file on disk.
    exe = s.seal(sample(s), "sfx.exe", "--no-crc", "--info", INFO)
    record = stub_record(exe)
    check(record["EntryPointRva"] != 0, "no entry point recorded: %s" % record)
    patch(exe, record["at"] + 54, (record["EntryPointRva"] + 0x10).to_bytes(4, "little"))
    run_expecting_box(s, exe, "", CAPTION, DAMAGED, "OK", "yes", name="plain")
    run_expecting_box(s, exe, " -info", CAPTION, DAMAGED, "OK", "yes", name="info")


@case
def incomplete_file_refuses_to_run(s):
    exe = s.seal(sample(s), "sfx.exe", "--incomplete", "--info", INFO)
    check(stub_record(exe)["BuildComplete"] == 0, "--incomplete left BuildComplete set")
    run_expecting_box(s, exe, "", CAPTION, INCOMPLETE, "OK", "yes", name="plain")
    # -info is answered before the completeness test
    run_expecting_box(s, exe, " -info", CAPTION, INFO, "OK", "no", name="info")


@case
def startup_message_buttons(s):
    archive = sample(s)
    message = "Read this first.\nThen press a button."
    # (buttons option, buttons shown, answer, main dialog follows)
    table = [("ok", "OK", 1, True),
             ("yesno", "Yes,No", 6, True),
             ("yesno", "Yes,No", 7, False),
             ("okcancel", "OK,Cancel", 1, True),
             ("okcancel", "OK,Cancel", 2, False)]
    sealed = {}
    for number, (kind, buttons, answer, dialog) in enumerate(table):
        if kind not in sealed:
            sealed[kind] = s.seal(archive, "sfx-%s.exe" % kind, "--message", message,
                                  "--message-buttons", kind)
        exe = sealed[kind]
        name = "run%d" % number
        if dialog:
            t, _ = run_expecting_dialog(s, exe, name=name, before=[(CAPTION, answer)])
        else:
            t = run_expecting_box(s, exe, "", CAPTION, message, buttons, "no", answer=answer, name=name)
        box = t.boxes()[0]
        check((box["text"], box["buttons"], box["icon"]) == (message, buttons, "no"),
              "%s: box %s" % (kind, box))


@case
def startup_message_caption_is_title(s):
    exe = s.seal(sample(s), "sfx.exe", "--message", "Hello.", "--title", "Acme Tools 2.0")
    t, dialog = run_expecting_dialog(s, exe, before=[("Acme Tools 2.0", 1)])
    box = t.boxes()[0]
    check((box["caption"], box["text"], box["buttons"], box["icon"]) == ("Acme Tools 2.0", "Hello.", "OK", "no"),
          "box %s" % box)
    # the title names the message only; the dialog keeps its own caption without --title-caption
    check(dialog["caption"] == CAPTION + " - sfx.exe", "dialog caption %r" % dialog["caption"])


@case
def main_dialog_opens(s):
    exe = s.seal(sample(s), "sfx.exe")
    caption = CAPTION + " - sfx.exe"
    shots = {}
    t, dialog = run_expecting_dialog(
        s, exe, inspect=["hold shot"],
        holds={"shot": lambda: shots.update(main=s.screenshot("main-dialog", caption))})
    check(dialog["caption"] == caption, "caption %r" % dialog["caption"])
    controls = t.controls()
    check(controls[101]["text"] == "To unzip all files in sfx.exe to the specified folder press the Unzip button.",
          "intro text %r" % controls[101]["text"])
    for id, text in [(1, "&Unzip"), (2, "&Close"), (102, "&Overwrite files without prompting"),
                     (104, "&Help"), (112, "&About"), (113, "Run &Kestro"), (115, "&Browse...")]:
        check(id in controls and controls[id]["text"] == text and controls[id]["visible"] == "1",
              "control %d: %s" % (id, controls.get(id)))
    check(controls[111]["visible"] == "0", "checkbox 111 is shown")
    check(controls[201]["visible"] == "0", "the meter is shown before any run")
    path, colours = shots["main"]
    check(colours > 8, "the dialog screenshot %s has only %d colours" % (path, colours))

