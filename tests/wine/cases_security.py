"""Where the real stub loads libraries from, under Wine."""
import glob
import os
import shutil
import subprocess

from winetest import CAPTION, case, check, quote, read_text, winpath

HERE = os.path.dirname(os.path.abspath(__file__))


@case
def planted_shell32_is_not_loaded(s):
    """A sealed file downloaded into a folder where somebody left a shell32.dll: the stub
    must load the system's Shell32, never the planted one."""
    downloads = s.path("downloads")
    os.makedirs(downloads)
    planted = os.path.join(downloads, "shell32.dll")
    build = subprocess.run(["i686-w64-mingw32-gcc", "-shared", "-o", planted,
                            os.path.join(HERE, "planted_dll.c")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(build.returncode == 0, "cannot build the planted DLL: " + build.stdout)
    archive = s.zip("sample", {"readme.txt": "hello\n"})
    exe = s.seal(archive, os.path.join("downloads", "setup.exe"))
    probe = os.path.join(downloads, "probe.exe")
    shutil.copy(s.driver, probe)
    # Wine prefers its own built-in libraries to DLLs found on disk; ask for DLLs found on
    # disk first, as Windows does for libraries that are not known system DLLs.
    env = dict(s.env)
    env["WINEDLLOVERRIDES"] += ";shell32=n,b"

    def markers():
        return glob.glob(os.path.join(downloads, "*.loaded"))

    # Control: a program that does not restrict the search loads the planted DLL, so the
    # case below can tell the difference.
    log = s.path("probe.log")
    with open(log, "w") as out:
        subprocess.run(["wine", probe, "load", "Shell32.dll"], env=env, stdout=out,
                       stderr=subprocess.STDOUT, timeout=60)
    probe_output = open(log).read()
    check(markers() and "downloads" in probe_output,
          "control: the plain search did not load the planted DLL: %s" % probe_output)
    for marker in markers():
        os.remove(marker)

    saved, s.env = s.env, env
    try:
        t = s.drive(["start " + quote('"%s"' % winpath(exe)),
                     "waitsub #32770 %s 20000" % quote(CAPTION + " - "),
                     "controls", "click 2", "nowindow 15000", "exit 5000"])
    finally:
        s.env = saved
    check(t.ended_ok() and t.exit_code() == 0, "the main dialog did not open and close:\n" + t.text)
    check(not markers(), "the stub loaded the planted shell32.dll")
    browse = t.controls().get(115)
    check(browse and browse["visible"] == "1",
          "no Browse button: the system Shell32 was not loaded (%s)" % browse)


# The system libraries the stub loads while it runs: Shell32 and what the folder browser is
# made of. A DLL of each name is planted beside the sealed file. The stub's own imports
# (kernel32, user32, gdi32, advapi32) are bound by the loader before any of its code runs;
# Windows takes them from its known DLLs, never from the program's folder, whereas Wine told
# to prefer DLLs on disk would load planted copies of them: they are left out, and so is
# version.dll, which Wine's own user32 imports (Windows' does not).
SYSTEM_LIBRARIES = ["shell32", "comctl32", "ole32", "oleaut32", "shlwapi", "uxtheme", "comdlg32",
                    "shdocvw", "gdiplus"]


@case
def planted_system_libraries_never_load_even_through_browse(s):
    """DLLs named for every system library the stub touches lie beside it, and Wine is told
    to prefer DLLs found on disk: a run that opens the folder browser and then unzips loads
    none of them."""
    downloads = s.path("downloads")
    os.makedirs(downloads)
    built = os.path.join(downloads, "planted.dll")
    build = subprocess.run(["i686-w64-mingw32-gcc", "-shared", "-o", built,
                            os.path.join(HERE, "planted_dll.c")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(build.returncode == 0, "cannot build the planted DLL: " + build.stdout)
    for name in SYSTEM_LIBRARIES:
        shutil.copy(built, os.path.join(downloads, name + ".dll"))
    os.remove(built)
    archive = s.zip("sample", {"readme.txt": "hello\n"})
    exe = s.seal(archive, os.path.join("downloads", "setup.exe"))
    probe = os.path.join(downloads, "probe.exe")
    shutil.copy(s.driver, probe)
    env = dict(s.env)
    env["WINEDLLOVERRIDES"] += ";" + ";".join(name + "=n,b" for name in SYSTEM_LIBRARIES)

    def markers():
        return sorted(os.path.basename(m) for m in glob.glob(os.path.join(downloads, "*.loaded")))

    # Control: the plain search loads the planted copy of a library that is loaded by name.
    log = s.path("probe.log")
    with open(log, "w") as out:
        subprocess.run(["wine", probe, "load", "comctl32.dll"], env=env, stdout=out,
                       stderr=subprocess.STDOUT, timeout=60)
    check("comctl32.dll.loaded" in markers(),
          "control: the plain search did not load the planted comctl32: %s" % open(log).read())
    for marker in glob.glob(os.path.join(downloads, "*.loaded")):
        os.remove(marker)

    out = s.path("out")
    saved, s.env = s.env, env
    try:
        t = s.drive(["start " + quote('"%s"' % winpath(exe)),
                     "waitsub #32770 %s 20000" % quote(CAPTION + " - "),
                     "settext 106 " + quote(winpath(out)), "click 115",
                     "waitother #32770 20000", "controls", "click 2",
                     "waitsub #32770 %s 20000" % quote(CAPTION + " - "),
                     "click 1", "wait #32770 %s 30000" % quote(CAPTION), "click 1",
                     "waitsub #32770 %s 20000" % quote(CAPTION + " - "), "click 2",
                     "nowindow 15000", "exit 5000"])
    finally:
        s.env = saved
    check(t.ended_ok() and t.exit_code() == 0, "the run did not end well:\n" + t.text)
    check("Unzip to Folder:" in [c["text"] for c in t.controls().values()],
          "the folder browser did not open:\n" + t.text)
    check(os.path.exists(os.path.join(out, "readme.txt")), "nothing was unzipped:\n" + t.text)
    check(not markers(), "planted DLLs were loaded: %s" % markers())


@case
def zone_identifier_reaches_every_unzipped_file(s):
    """A sealed file saved from the Internet carries a Zone.Identifier stream; every file it
    unzips gets the same one. This Wine keeps a named stream as a file of the whole name
    ("setup.exe:Zone.Identifier") beside the file, which is how the case plants and reads it."""
    zone = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/setup.exe\r\n"
    archive = s.zip("sample", {"readme.txt": "hello\r\n", "docs/guide.txt": "guide\r\n",
                               "empty.txt": b""})
    out = s.path("out")
    exe = s.seal(archive, "setup.exe", "--auto", "--folder", winpath(out))
    with open(exe + ":Zone.Identifier", "wb") as f:
        f.write(zone)
    t = s.drive(["start " + quote('"%s"' % winpath(exe)), "nowindow 60000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0 and not t.boxes(), "run failed:\n" + t.text)
    for name in ("readme.txt", "docs/guide.txt", "empty.txt"):
        path = os.path.join(out, name)
        check(os.path.exists(path), "%s was not unzipped" % name)
        marked = path + ":Zone.Identifier"
        check(os.path.exists(marked), "%s has no Zone.Identifier" % name)
        with open(marked, "rb") as f:
            check(f.read() == zone, "%s has another Zone.Identifier" % name)
    check(not os.path.exists(os.path.join(out, "docs:Zone.Identifier")), "a folder got a zone")


UNSAFE_TEXT = "File %s would be written outside the unzip folder.  Unzip operation cancelled."


def python_archive(s, name, entries):
    """An archive written by Python's zipfile with names as they stand (devices included)."""
    import zipfile
    archive = s.path(name + ".zip")
    with zipfile.ZipFile(archive, "w") as z:
        for entry, data in entries:
            z.writestr(zipfile.ZipInfo(entry), data)
    return archive


def refused_run(s, exe, out, name):
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "wait #32770 %s 30000" % quote(CAPTION), "click 1", "nowindow 15000",
                 "exit 5000"], name=name)
    # Refused: the run ends with the unzip-failed code.
    check(t.ended_ok() and t.exit_code() == 2, "run failed (exit %s):\n%s" % (t.exit_code(), t.text))
    return [b["text"] for b in t.boxes()]


@case
def device_names_are_refused(s):
    """Entries named for devices would send their data to the device (NUL swallows it, COM1
    and LPT1 reach a port) while the run counts them as unzipped: each stops the run with the
    unsafe-name message before anything is written for it."""
    for index, name in enumerate(["NUL", "nul.txt", "nul ", "sub/NUL", "COM1", "sub/COM1.log",
                                  "AUX", "CONOUT$", "lpt1."]):
        archive = python_archive(s, "device%d" % index, [("first.txt", b"1"), (name, b"lost")])
        exe = s.seal(archive, "device%d.exe" % index)
        out = s.path("out%d" % index)
        texts = refused_run(s, exe, out, "device%d" % index)
        check(texts == [UNSAFE_TEXT % name], "%r: boxes %s" % (name, texts))
        check(sorted(os.listdir(out)) == ["first.txt"], "%r: the folder holds %s" % (name, os.listdir(out)))


@case
def short_name_alias_never_replaces_another_file(s):
    """An entry named with the 8.3 alias the file system gives an existing long-named file
    would overwrite that file: with overwriting on, and without, the run stops with the
    unsafe-name message and the file keeps its bytes."""
    out = s.path("out")
    os.makedirs(out)
    victim = os.path.join(out, "longfilename-victim.txt")
    with open(victim, "wb") as f:
        f.write(b"victim")
    log = s.path("short.log")
    s.wine_run([s.driver, "shortname", winpath(victim)], log, 60)
    line = read_text(log).strip()
    check(line.startswith("short "), "no short name: %s" % line)
    alias = line[len("short "):].strip().strip('"').split("\\")[-1]
    check(alias and alias.lower() != "longfilename-victim.txt", "no alias: %s" % line)
    archive = python_archive(s, "alias", [(alias, b"replaced")])
    for options in ([], ["--overwrite"]):
        exe = s.seal(archive, "alias%d.exe" % len(options), *options)
        texts = refused_run(s, exe, out, "alias%d" % len(options))
        check(texts == [UNSAFE_TEXT % alias], "%s: boxes %s" % (options, texts))
        with open(victim, "rb") as f:
            check(f.read() == b"victim", "%s: the long-named file was overwritten" % options)
