"""Spanned sets under Wine: the program runs from drive A:, whose disk the runner swaps (a new
folder and volume label behind A:) while a prompt waits. Wrong disks, disks without a label,
Retry, Ignore, Cancel and Abort, and both layouts of the parts (.ZIP or .EXE on the later
disks). Every prompt is checked for its exact text, buttons, icon and owner."""
import os
import random
import shutil

from winetest import CAPTION, case, check, compare_trees, quote, winpath

OK, CANCEL, ABORT, RETRY, IGNORE = 1, 2, 3, 4, 5
DONE = "3 file(s) unzipped successfully"
MAIN = CAPTION + " - "


def insert(number):
    return ("Please insert disk %d in drive A:." % number, "OK,Cancel", "no")


def no_label(number):
    return ("The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."
            % number, "Abort,Retry,Ignore", "yes")


def wait_main():
    return "waitsub #32770 %s 20000" % quote(MAIN)


def wait_box():
    return "wait #32770 %s 60000" % quote(CAPTION)


def make_set(s, *options):
    """A set of at least four disks under disks/ (whatever the stub's size within reason), to be
    started as A:\\SET.EXE, and a copy of
    every disk without its label under bare/. Returns the number of disks and the folder
    that Info-ZIP unzip makes of the whole archive."""
    rng = random.Random(41)
    archive = s.zip("sample", [("first.txt", "first file, on disk 1\r\n"),
                               ("middle.bin", rng.randbytes(300_000)),
                               ("sub/last.txt", "last file\r\n" * 2000)])
    reference = s.unzip_reference(archive)
    # disk 1 holds the program whole and a little of the archive
    disk_size = os.path.getsize(s.stub) // 1024 + 16
    s.seal(archive, "SET.EXE", "--span", "%dk" % disk_size, "--span-dir", s.path("disks"), *options)
    count = len(os.listdir(s.path("disks")))
    check(count >= 4, "the set has only %d disks" % count)
    for number in range(1, count + 1):
        bare = disk(s, number, bare=True)
        shutil.copytree(disk(s, number), bare)
        os.remove(os.path.join(bare, ".windows-label"))
    return count, reference


def disk(s, number, bare=False):
    return s.path("bare" if bare else "disks", "disk%d" % number)


def unzip(out):
    return [wait_main(), "settext 106 " + quote(winpath(out)), "click 1"]


# after the last prompt of a successful run: the outcome box, then Close
FINISH = [wait_box(), "click 1", wait_main(), "click 2", "nowindow 15000", "exit 5000"]
# after the last prompt of an abandoned run: nothing more may show, the program ends
ABANDONED = ["nowindow 15000", "exit 5000"]


def run_set(s, first, script, name="script", code=0):
    """Starts A:\\SET.EXE with the disk FIRST in the drive and runs SCRIPT: driver steps
    (strings) and prompts to answer, (expected (text, buttons, icon), folder to swap in
    first or None, answer). Checks that exactly these prompts came, in order, each owned by
    the main dialog unless it came before the dialog. Returns the transcript and the boxes
    shown after the last prompt. The program must end with exit code CODE."""
    steps = ["start " + quote("A:\\SET.EXE")]
    holds = {}
    expected = []
    for item in script:
        if isinstance(item, str):
            steps.append(item)
            continue
        prompt, swap, answer = item
        expected.append(prompt)
        steps.append(wait_box())
        if swap:
            hold = "swap%d" % len(expected)
            steps.append("hold " + hold)
            holds[hold] = lambda swap=swap: s.swap_disk("a", swap)
        steps.append("click %d" % answer)
    s.swap_disk("a", first)
    try:
        t = s.drive(steps, name=name, holds=holds, timeout=180)
    finally:
        s.swap_disk("a")
    check(t.ended_ok() and t.exit_code() == code, "%s: run failed:\n%s" % (name, t.text))
    shown = [(b["text"], b["buttons"], b["icon"]) for b in t.boxes()[:len(expected)]]
    check(shown == expected, "%s: prompts\n  %s\nexpected\n  %s" % (
        name, "\n  ".join(map(repr, shown)), "\n  ".join(map(repr, expected))))
    # a box shown before the main dialog has no owner; every other one is owned by it
    main_at = next((i for i, w in enumerate(t.windows()) if w["caption"].startswith(MAIN)), None)
    for index, window in enumerate(t.windows()):
        if "text" in window:
            owned = "yes" if main_at is not None and index > main_at else "no"
            check(window["owner"] == owned, "%s: owner of %r is %s" % (name, window["text"], window["owner"]))
    return t, [b["text"] for b in t.boxes()[len(expected):]]


def check_files(out, reference):
    problems = compare_trees(reference, out)
    check(not problems, "files differ from unzip's:\n  " + "\n  ".join(problems))



def outcome(text=DONE):
    return ((text, "OK", "no"), None, OK)


@case
def wrong_disk_is_asked_for_again(s):
    """OK with the same disk still in the drive, or with a later disk of the set, brings the
    same request back; the right disk lets the run go on."""
    count, reference = make_set(s)
    out = s.path("out")
    script = unzip(out) + [(insert(2), None, OK), (insert(2), disk(s, 3), OK), (insert(2), disk(s, 2), OK)]
    script += [(insert(n), disk(s, n), OK) for n in range(3, count + 1)]
    t, rest = run_set(s, disk(s, 1), script + [outcome(), wait_main(), "click 2", *ABANDONED])
    check(not rest, "boxes after the outcome: %s" % rest)
    check_files(out, reference)


@case
def unlabelled_disks_retry_and_ignore(s):
    """A disk without a label is answered with Abort/Retry/Ignore. Retry reads the label
    again; Ignore takes the disk as the one wanted, so the next request is for the number
    after it. Started from a disk without a label, start-up asks (before the main dialog
    exists, twice: for the settings block and for its reader), and so does the run when it
    wants disk 1."""
    count, reference = make_set(s)
    out = s.path("out")
    # start-up asks twice: before the settings block and in its reader
    script = [(no_label(1), None, IGNORE), (no_label(1), None, IGNORE)] + unzip(out) + [
        (no_label(1), None, IGNORE),                   # the run starts on disk 1
        (no_label(2), None, RETRY),                    # nothing changed: asked again
        (no_label(2), disk(s, 2), RETRY),              # the right disk: on it goes
        (insert(3), disk(s, 3, bare=True), OK),        # a disk without a label...
        (no_label(3), None, IGNORE),                   # ...taken as disk 3
        (no_label(4), disk(s, 4), RETRY)]              # so disk 4 is wanted next
    script += [(insert(n), disk(s, n), OK) for n in range(5, count + 1)]
    t, rest = run_set(s, disk(s, 1, bare=True), script + [outcome(), wait_main(), "click 2", *ABANDONED])
    check(not rest, "boxes after the outcome: %s" % rest)
    check_files(out, reference)


@case
def cancel_and_abort_end_quietly(s):
    """Cancel at a disk request and Abort at a missing label end the run without another
    word, and the program with it; what was extracted before stays. Abort at start-up ends
    the program before the main dialog."""
    count, reference = make_set(s)
    # (name, disk in the drive at start, script, run reaches the dialog)
    table = [("cancel", disk(s, 1), unzip(s.path("out-cancel")) + [(insert(2), None, CANCEL)], True),
             ("abort", disk(s, 1), unzip(s.path("out-abort")) + [(insert(2), disk(s, 2, bare=True), OK),
                                                                   (no_label(2), None, ABORT)], True),
             ("startup", disk(s, 1, bare=True), [(no_label(1), None, ABORT)], False)]
    for name, first, script, dialog in table:
        t, rest = run_set(s, first, script + ABANDONED, name=name, code=1)  # the user's cancel
        check(not rest, "%s: boxes after the answer: %s" % (name, rest))
        unexpected = [w for w in t.windows() if w["unexpected"]]
        check(not unexpected, "%s: windows after the answer: %s" % (name, unexpected))
        mains = [w for w in t.windows() if w["caption"].startswith(MAIN)]
        check(len(mains) == (1 if dialog else 0), "%s: main dialog shown %d times" % (name, len(mains)))
        if dialog:
            out = s.path("out-" + name)
            check(open(os.path.join(out, "first.txt"), "rb").read() ==
                  open(os.path.join(reference, "first.txt"), "rb").read(), "%s: first.txt not kept" % name)
            check(not os.path.exists(os.path.join(out, "sub")), "%s: the run went on after the answer" % name)


@case
def exe_parts_and_every_run_starts_at_disk_one(s):
    """Later disks holding SET.EXE instead of SET.ZIP. A second Unzip, with the last disk
    still in the drive, asks for disk 1 again and reads the whole set once more."""
    count, reference = make_set(s, "--last-disk-exe", "--overwrite")
    for number in range(2, count + 1):
        names = sorted(n for n in os.listdir(disk(s, number)) if not n.startswith("."))
        check(names == ["SET.exe"], "disk %d holds %s" % (number, names))
    out = s.path("out")
    script = unzip(out) + [(insert(n), disk(s, n), OK) for n in range(2, count + 1)] + [outcome()]
    script += [wait_main(), "click 1", (insert(1), disk(s, 1), OK)]
    script += [(insert(n), disk(s, n), OK) for n in range(2, count + 1)] + [outcome()]
    t, rest = run_set(s, disk(s, 1), script + [wait_main(), "click 2", *ABANDONED])
    check(not rest, "boxes after the outcome: %s" % rest)
    check_files(out, reference)


@case
def disk_without_its_part_ends_the_run(s):
    """The right label but no SET.ZIP on the disk: the run ends with the header-corrupt
    message, and the program with it."""
    count, reference = make_set(s)
    empty = s.path("empty2")
    os.makedirs(empty)
    shutil.copy(os.path.join(disk(s, 2), ".windows-label"), empty)
    out = s.path("out")
    corrupt = ("Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error",
               "OK", "yes")
    t, rest = run_set(s, disk(s, 1), unzip(out) + [(insert(2), empty, OK), (corrupt, None, OK)] + ABANDONED,
                      code=3)
    check(not rest, "boxes after the message: %s" % rest)
    check(os.path.exists(os.path.join(out, "first.txt")) and not os.path.exists(os.path.join(out, "sub")),
          "files: %s" % sorted(os.listdir(out)))
