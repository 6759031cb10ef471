"""Extraction by the real stub under Wine: unattended runs compared with Info-ZIP unzip, the
overwrite prompt, Close during a run, the progress meter, the empty-folder message and the
folder browser."""
import os
import random
import subprocess

from winetest import CAPTION, case, check, compare_trees, wrong_password_for, quote, winpath

MAIN = CAPTION + " - "
ABORT_QUESTION = "Abort unzip operation?"
# zeros: deflated to almost nothing, long enough a run under Wine for a click or a key press
# sent right after Unzip to arrive while it writes (the run polls its queue every few
# milliseconds, no longer after every block, and a smaller file was done before the click came)
HUGE = 192 * 1024 * 1024


def start(exe, tail=""):
    return "start " + quote('"%s"%s' % (winpath(exe), tail))


def wait_main():
    return "waitsub #32770 %s 20000" % quote(MAIN)


def wait_box():
    return "wait #32770 %s 60000" % quote(CAPTION)


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def text_lines(count, seed):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "kestrel", "falcon", "zip", "folder", "wine"]
    return "".join(" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\r\n"
                   for _ in range(count))


def sample_tree(large=False):
    files = {
        "readme.txt": "Read me first.\r\n",
        "with space.txt": text_lines(50, 1),
        "empty.txt": b"",
        "docs/guide.txt": text_lines(2000, 2),
        "docs/deep/nested/data.bin": random_bytes(100_000, 3),
        "docs/deep/nested/zeros.bin": bytes(70_000),
        "empty-folder/": None,
    }
    if large:
        # a few MB: text, random (stored by most tools) and runs that deflate well
        files["big/large.bin"] = (text_lines(40_000, 4).encode() + random_bytes(1_500_000, 5) +
                                  bytes(1_000_000) + b"\xAB\xCD" * 300_000)
    return files


def boxes_of(t):
    return [(w["text"], w["buttons"]) for w in t.boxes()]


@case
def unattended_extraction_matches_unzip(s):
    """-auto with a folder: the dialog unzips by itself, shows no box and closes; the files
    equal what Info-ZIP unzip makes of the same archive, times included."""
    for tool in ["zip", "7z", "bsdtar", "python"]:
        archive = s.zip("sample-" + tool, sample_tree(large=tool == "zip"), tool=tool)
        reference = s.unzip_reference(archive, "reference-" + tool)
        exe = s.seal(archive, "sfx-%s.exe" % tool)
        out = s.path("out-" + tool)
        t = s.drive([start(exe, ' -auto "%s"' % winpath(out)), "nowindow 120000", "exit 5000"],
                    name="run-" + tool)
        check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (tool, t.text))
        check(not t.boxes(), "%s: boxes shown in unattended mode: %s" % (tool, boxes_of(t)))
        problems = compare_trees(reference, out)
        check(not problems, "%s: extracted files differ from unzip's:\n  %s" % (tool, "\n  ".join(problems)))


@case
def auto_flag_extracts_into_default_folder(s):
    """Unattended mode set by the builder, with its default folder and no command line."""
    archive = s.zip("sample", sample_tree(), tool="7z")
    reference = s.unzip_reference(archive)
    out = s.path("out")
    exe = s.seal(archive, "sfx.exe", "--auto", "--folder", winpath(out))
    t = s.drive([start(exe), "nowindow 60000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    check(not t.boxes(), "boxes shown in unattended mode: %s" % boxes_of(t))
    problems = compare_trees(reference, out)
    check(not problems, "extracted files differ from unzip's:\n  " + "\n  ".join(problems))


@case
def password_dialog_and_encrypted_entries(s):
    """Entries encrypted by Info-ZIP zip and 7-Zip (traditional ZIP encryption): the right
    password extracts what unzip extracts; a wrong one stops before the file is written."""
    files = {"plain.txt": text_lines(30, 8), "secret/notes.txt": text_lines(400, 9),
             "secret/data.bin": random_bytes(50_000, 10)}
    folder = s.tree("files", files)
    archives = {}
    for tool, command in [("zip", ["zip", "-q", "-r", "-X", "-P", "k3str#l", "../zip.zip", "."]),
                          ("7z", ["7z", "a", "-tzip", "-bd", "-y", "-pk3str#l", "-mem=ZipCrypto", "../7z.zip", "."])]:
        result = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0, "%s failed: %s" % (tool, result.stdout))
        archives[tool] = s.path(tool + ".zip")
    for tool, archive in archives.items():
        reference = s.path("reference-" + tool)
        subprocess.run(["unzip", "-q", "-P", "k3str#l", archive, "-d", reference], check=True)
        exe = s.seal(archive, "sfx-%s.exe" % tool, "--password-prompt")
        wrong = wrong_password_for(archive)  # the tools salt every archive afresh
        for password in ("k3str#l", wrong):
            out = s.path("out-%s-%s" % (tool, password))
            # OK on the empty edit does nothing: the dialog must still be there to type into
            steps = [start(exe), wait_main(), "settext 106 " + quote(winpath(out)), "click 1",
                     "wait #32770 %s 20000" % quote(CAPTION + " - Password"), "controls",
                     "click 1", "sleep 200", "type 402 " + quote(password), "click 1",
                     wait_box(), "click 1"]
            if password != wrong:
                steps += [wait_main(), "click 2"]  # after a wrong password the program ends
            t = s.drive(steps + ["nowindow 30000", "exit 5000"], name="%s-%s" % (tool, password))
            check(t.ended_ok(), "%s %s: run failed:\n%s" % (tool, password, t.text))
            prompt = t.controls()[401]["text"]
            check(prompt == "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
                  "prompt %r" % prompt)
            box = t.boxes()[0]
            if password == wrong:
                check((box["text"], box["icon"]) == ("Incorrect password specified", "yes"),
                      "%s: wrong password gave %s" % (tool, box))
                check(t.exit_code() == 4, "%s: exit %s" % (tool, t.exit_code()))
                written = [f for f in ("secret/notes.txt", "secret/data.bin") if os.path.exists(os.path.join(out, f))]
                check(not written, "%s: encrypted entries written with a wrong password: %s" % (tool, written))
            else:
                check(box["text"] == "3 file(s) unzipped successfully", "%s: outcome %s" % (tool, box))
                problems = compare_trees(reference, out)
                check(not problems, "%s: files differ from unzip's:\n  %s" % (tool, "\n  ".join(problems)))


def overwrite_archive(s):
    return s.zip("sample", [("first.txt", "first\r\n"), ("readme.txt", "new content\r\n"),
                            ("last.txt", "last\r\n")])


@case
def overwrite_prompt_answers(s):
    archive = overwrite_archive(s)
    exe = s.seal(archive, "sfx.exe")
    # (answer, readme.txt afterwards, last.txt extracted, outcome box)
    table = [(6, "new content\r\n", True, "3 file(s) unzipped successfully"),
             (7, "old content\r\n", True, "2 file(s) unzipped successfully"),
             (2, "old content\r\n", False, None)]
    for answer, readme, last, outcome in table:
        out = s.path("out%d" % answer)
        os.makedirs(out)
        with open(os.path.join(out, "readme.txt"), "w", newline="") as f:
            f.write("old content\r\n")
        steps = [start(exe), wait_main(), "settext 106 " + quote(winpath(out)), "click 1",
                 wait_box(), "click %d" % answer]
        if outcome:
            steps += [wait_box(), "click 1", wait_main(), "controls", "click 2"]
        steps += ["nowindow 30000", "exit 5000"]
        t = s.drive(steps, name="answer%d" % answer)
        code = 0 if outcome else 1  # Cancel ends the run as the user's cancel
        check(t.ended_ok() and t.exit_code() == code, "answer %d: run failed:\n%s" % (answer, t.text))
        prompt = t.boxes()[0]
        expected = "File %s already exists.  Overwrite file?" % (winpath(out) + "\\readme.txt")
        check((prompt["text"], prompt["buttons"], prompt["icon"], prompt["owner"]) ==
              (expected, "Yes,No,Cancel", "no", "yes"), "answer %d: prompt %s" % (answer, prompt))
        check(open(os.path.join(out, "readme.txt"), newline="").read() == readme,
              "answer %d: readme.txt holds %r" % (answer, open(os.path.join(out, "readme.txt")).read()))
        check(os.path.exists(os.path.join(out, "first.txt")), "answer %d: first.txt missing" % answer)
        check(os.path.exists(os.path.join(out, "last.txt")) == last,
              "answer %d: last.txt %s" % (answer, "missing" if last else "extracted after Cancel"))
        if outcome:
            box = t.boxes()[1]
            check((box["text"], box["buttons"], box["icon"], box["owner"]) == (outcome, "OK", "no", "yes"),
                  "answer %d: outcome %s" % (answer, box))
            check(t.controls()[109]["text"] == outcome, "answer %d: status line %r" % (answer, t.controls()[109]))
        else:
            check(len(t.boxes()) == 1, "answer %d: boxes after Cancel: %s" % (answer, boxes_of(t)))


def long_archive(s, with_stored=False):
    """A run that takes a while: a large file of zeros deflates to almost nothing but takes
    many output blocks; a stored random part puts the end record beyond 0x80000, which
    shows the meter from the start."""
    files = []
    if with_stored:
        files.append(("noise.bin", random_bytes(700_000, 7)))
    files.append(("huge.bin", bytes(HUGE)))
    archive = s.zip("long", files)
    os.remove(os.path.join(s.path("long.d"), "huge.bin"))  # the zip holds it
    return archive


@case
def close_during_run_asks_to_abort(s):
    exe = s.seal(long_archive(s), "sfx.exe")
    for answer in (6, 7):
        out = s.path("out%d" % answer)
        # The click on Close is queued right behind the Unzip command, so it arrives while
        # the run writes its first blocks.
        steps = [start(exe), wait_main(), "settext 106 " + quote(winpath(out)),
                 "click 1", "mouseclick 2", wait_box(), "click %d" % answer]
        if answer == 7:
            steps += [wait_box(), "click 1", wait_main(), "click 2"]
        steps += ["nowindow 60000", "exit 5000"]
        t = s.drive(steps, name="answer%d" % answer, timeout=180)
        code = 1 if answer == 6 else 0  # Yes aborts: the user's cancel
        check(t.ended_ok() and t.exit_code() == code, "answer %d: run failed:\n%s" % (answer, t.text))
        question = t.boxes()[0]
        check((question["text"], question["buttons"], question["icon"], question["owner"]) ==
              (ABORT_QUESTION, "Yes,No", "yes", "yes"), "answer %d: question %s" % (answer, question))
        huge = os.path.join(out, "huge.bin")
        size = os.path.getsize(huge) if os.path.exists(huge) else -1
        if answer == 6:
            check(len(t.boxes()) == 1, "Yes: more boxes: %s" % boxes_of(t))
            check(0 < size < HUGE, "Yes: the partial file has %d bytes" % size)
        else:
            check(t.boxes()[1]["text"] == "1 file(s) unzipped successfully", "No: %s" % boxes_of(t))
            check(size == HUGE, "No: huge.bin has %d bytes" % size)
            with open(huge, "rb") as f:
                check(not any(f.read()), "No: huge.bin is not all zeros")
        if os.path.exists(huge):
            os.remove(huge)


@case
def meter_shown_for_large_archive(s):
    exe = s.seal(long_archive(s, with_stored=True), "sfx.exe")
    out = s.path("out")
    shots = {}
    caption = CAPTION + " - sfx.exe"
    # A key press during the run asks the abort question and holds the run there: the meter
    # is shot while the question waits off to the side.
    t = s.drive([start(exe), wait_main(), "settext 106 " + quote(winpath(out)), "click 1",
                 "key 0x41", wait_box(), "move 0 0", wait_main(), "controls", "hold meter",
                 wait_box(), "click 7", wait_box(), "click 1", wait_main(), "controls", "click 2",
                 "nowindow 60000", "exit 5000"],
                timeout=180, holds={"meter": lambda: shots.update(meter=s.screenshot("meter", caption))})
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n%s" % t.text)
    check(t.boxes()[0]["text"] == ABORT_QUESTION, "no abort question: %s" % boxes_of(t))
    listings = [{id: c[id]["visible"] for id in (109, 201) if id in c} for c in t.control_listings()]
    check(len(listings) == 2, "controls not listed twice:\n" + t.text)
    check(listings[0] == {201: "1", 109: "0"}, "during the run (meter, status): %s" % listings[0])
    check(listings[1] == {201: "0", 109: "0"}, "after the run (meter, status): %s" % listings[1])
    check(t.boxes()[1]["text"] == "2 file(s) unzipped successfully", "outcome: %s" % boxes_of(t))
    path, colours = shots["meter"]
    check(colours > 8, "the meter screenshot %s has only %d colours" % (path, colours))
    os.remove(os.path.join(out, "huge.bin"))


@case
def empty_folder_is_refused(s):
    exe = s.seal(s.zip("sample", {"readme.txt": "hello\r\n"}), "sfx.exe")
    t = s.drive([start(exe), wait_main(), "settext 106 \"\"", "click 1", wait_box(), "click 1",
                 wait_main(), "controls", "click 2", "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n%s" % t.text)
    box = t.boxes()[0]
    check((box["text"], box["buttons"], box["icon"], box["owner"]) == ("No folder specified.", "OK", "yes", "yes"),
          "box %s" % box)
    controls = t.controls()
    check(controls[1]["enabled"] == "1", "Unzip stays disabled after the message")


@case
def browse_opens_folder_browser(s):
    exe = s.seal(s.zip("sample", {"readme.txt": "hello\r\n"}), "sfx.exe")
    folder = winpath(s.path("chosen"))
    t = s.drive([start(exe), wait_main(), "settext 106 " + quote(folder), "click 115",
                 "waitother #32770 20000", "controls", "click 2", wait_main(), "text 106",
                 "click 2", "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n%s" % t.text)
    browser_texts = [c["text"] for c in t.controls().values()]
    check("Unzip to Folder:" in browser_texts, "the browser does not show its title: %s" % browser_texts)
    check(t.texts()[106] == folder, "a cancelled browse changed the folder to %r" % t.texts()[106])


@case
def spanned_set_across_disk_swaps(s):
    """A set cut over removable disks: started from drive A: with disk 1, the run asks for
    each next disk; the driver swaps the disk (a new folder and label behind A:) and
    answers OK. The files equal what unzip makes of the whole archive."""
    # disks a little larger than the program, which disk 1 holds whole; the archive is made
    # larger than two of them, so that the set has three disks whatever the program's size
    disk_size = os.path.getsize(s.stub) // 1024 + 16
    archive = s.zip("sample", {"first.txt": text_lines(40, 11),
                               "middle.bin": random_bytes(max(120_000, 2 * disk_size * 1024 + 8_000), 12),
                               "sub/last.txt": text_lines(300, 13)})
    reference = s.unzip_reference(archive)
    s.seal(archive, "SET.EXE", "--span", "%dk" % disk_size, "--span-dir", s.path("disks"))
    disks = sorted(os.listdir(s.path("disks")))
    check(len(disks) >= 3, "the set has only %d disks" % len(disks))
    out = s.path("out")
    steps = ["start " + quote("A:\\SET.EXE"), wait_main(), "settext 106 " + quote(winpath(out)), "click 1"]
    holds = {}
    for number in range(2, len(disks) + 1):
        folder = s.path("disks", "disk%d" % number)
        steps += [wait_box(), "hold disk%d" % number, "click 1"]
        holds["disk%d" % number] = lambda folder=folder: s.swap_disk("a", folder)
    steps += [wait_box(), "click 1", wait_main(), "click 2", "nowindow 15000", "exit 5000"]
    s.swap_disk("a", s.path("disks", "disk1"))
    try:
        t = s.drive(steps, holds=holds, timeout=120)
    finally:
        s.swap_disk("a")
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    prompts = [b["text"] for b in t.boxes()[:-1]]
    expected = ["Please insert disk %d in drive A:." % n for n in range(2, len(disks) + 1)]
    check(prompts == expected, "prompts %s, expected %s" % (prompts, expected))
    check(all(b["buttons"] == "OK,Cancel" and b["icon"] == "no" for b in t.boxes()[:-1]),
          "prompt buttons: %s" % t.boxes()[:-1])
    check(t.boxes()[-1]["text"] == "3 file(s) unzipped successfully", "outcome %s" % t.boxes()[-1])
    problems = compare_trees(reference, out)
    check(not problems, "files differ from unzip's:\n  " + "\n  ".join(problems))
