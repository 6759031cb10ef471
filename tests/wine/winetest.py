#!/usr/bin/env python3
"""End-to-end cases for the real kestro-sfx.exe under Wine.

    winetest.py [paths] template            make a fresh template Wine prefix (once per test run)
    winetest.py [paths] run GROUP [CASE...] run the cases of GROUP (all, or those named)
    winetest.py [paths] list                list groups and cases

Each group runs in a session of its own: a copy of the template prefix, an Xvfb server and one
warm Wine session in which the cases run one after another. Groups can run in parallel. A case
seals archives with kestro-seal, writes a script for the driver (uidrv.exe, see uidrv.c), runs
it under Wine and checks the transcript, the exit code and the files written.

Cases live in the modules cases_GROUP.py next to this file; each registers its functions with
@case.
"""
import argparse
import glob
import importlib.util
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback

# The archive helpers shared with the whole-program tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "whole"))
from kestro import check_byte_passes, wrong_password_for  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))

CAPTION = "Kestro Self-Extractor"
FIXED_TIME = 1623760496  # 2021-06-15 12:34:56 UTC, an even second

WINE_ENV = {
    "WINEARCH": "win32",
    "WINEDEBUG": "-all",
    "TZ": "UTC",
    "LANG": "C.UTF-8",
    # no Mono/Gecko installer prompts, no menu entries written into $HOME
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
}

CASES = {}  # group -> [(name, function)]


def case(function):
    """Registers a case; its group is the name of its module without "cases_"."""
    group = function.__module__.split("cases_", 1)[-1]
    CASES.setdefault(group, []).append((function.__name__, function))
    return function


def winpath(path):
    """The Windows name of a unix path: Wine maps / as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(text):
    """A string for a driver script: double-quoted, C escapes."""
    out = ['"']
    for byte in text.encode("latin-1"):
        ch = chr(byte)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif byte < 0x20 or byte >= 0x7F:
            out.append("\\x%02X" % byte)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def unquote(text):
    """Inverse of the driver's output quoting (without the surrounding quotes)."""
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out.append(ord({"n": "\n", "r": "\r", "t": "\t"}.get(nxt, nxt)))
            i += 2
            continue
        out.append(ord(ch))
        i += 1
    return out.decode("latin-1")


FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S*)')


def fields(line):
    return {key: unquote(value[1:-1]) if value.startswith('"') else value
            for key, value in FIELD.findall(line)}


class Transcript:
    """What the driver printed for one script."""

    def __init__(self, text):
        self.text = text
        self.lines = text.splitlines()

    def windows(self):
        """Every window the driver met, in order: dicts with class and caption, plus text,
        buttons, icon and owner for message boxes."""
        found = []
        seen = set()
        skip = False
        for line in self.lines:
            if line.startswith("window ") or line.startswith("unexpected window "):
                entry = fields(line)
                # a window described again (waited for twice) is still one window
                skip = entry["handle"] in seen
                if skip:
                    continue
                seen.add(entry["handle"])
                entry["unexpected"] = line.startswith("unexpected")
                found.append(entry)
            elif line.startswith("message ") and found and not skip:
                found[-1].update(fields(line))
        return found

    def boxes(self):
        return [w for w in self.windows() if "text" in w]

    def texts(self):
        return {int(f["id"]): f["value"] for f in map(fields, self.lines) if "value" in f and "id" in f}

    def controls(self):
        """The controls of the last `controls` step: {id: fields}."""
        listings = self.control_listings()
        return listings[-1] if listings else {}

    def control_listings(self):
        """Every `controls` step in order, each {id: fields}."""
        listings = []
        previous = ""
        for line in self.lines:
            if line.startswith("control "):
                if not previous.startswith("control "):
                    listings.append({})
                entry = fields(line)
                listings[-1][int(entry["id"])] = entry
            previous = line
        return listings

    def exit_code(self):
        for line in self.lines:
            if line.startswith("exit "):
                value = line.split()[1]
                return int(value) if value.isdigit() else value
        return None

    def ended_ok(self):
        return "end ok" in self.lines

    def errors(self):
        return [l for l in self.lines if l.startswith("error")]


class CaseFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


class Session:
    def __init__(self, args, group):
        self.args = args
        self.group = group
        self.root = os.path.join(args.work, group)
        self.prefix = os.path.join(self.root, "prefix")
        self.bin = args.bin
        self.stub = os.path.join(args.bin, "kestro-sfx.exe")
        self.driver = os.path.join(args.bin, "uidrv.exe")
        self.seal_tool = args.seal
        self.artifacts = args.artifacts
        self.xvfb = None
        self.display = None
        self.env = None
        self.case_dir = None

    # -- session lifetime --------------------------------------------------------------------
    def open(self):
        for path in (self.stub, self.driver):
            check(os.path.exists(path), "missing %s: build with `make stub host` first" % path)
        if os.path.exists(self.root):
            self.kill_wineserver(os.environ.copy())
            shutil.rmtree(self.root)
        os.makedirs(self.root)
        shutil.copytree(self.args.template, self.prefix, symlinks=True)
        self.start_xvfb()
        self.env = os.environ.copy()
        self.env.update(WINE_ENV)
        self.env["WINEPREFIX"] = self.prefix
        self.env["DISPLAY"] = ":%s" % self.display
        self.warm_up()

    def start_xvfb(self):
        # -displayfd: the server picks a free display itself and reports it; no races with
        # other sessions started at the same moment.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.display = number.strip().decode()

    def warm_up(self):
        # The first wine command starts the session's background processes; they inherit its
        # output, so it must go to a file, never to a pipe.
        with open(os.path.join(self.root, "warmup.log"), "w") as log:
            subprocess.run(["wine", self.driver, "warmup"], env=self.env, stdout=log,
                           stderr=subprocess.STDOUT, timeout=120)

    def kill_wineserver(self, env):
        env = dict(env)
        env["WINEPREFIX"] = self.prefix
        if os.path.isdir(self.prefix):
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    def close(self):
        if self.env:
            self.kill_wineserver(self.env)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        if not self.args.keep:
            shutil.rmtree(self.prefix, ignore_errors=True)

    def restart(self):
        """After a case that hung: a fresh Wine session on the same prefix."""
        self.kill_wineserver(self.env)
        self.warm_up()

    # -- helpers for cases ---------------------------------------------------------------------
    def path(self, *parts):
        return os.path.join(self.case_dir, *parts)

    def seal(self, archive, out_name="sfx.exe", *options, stub=None):
        check(os.path.exists(self.seal_tool), "missing %s: build with `make host` first" % self.seal_tool)
        out = self.path(out_name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        command = [self.seal_tool, "--force", "--stub", stub or self.stub, *options, "-o", out, archive]
        # (Its warnings may quote a name's raw bytes.)
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace")
        check(result.returncode == 0, "kestro-seal failed: %s\n%s" % (command, result.stdout))
        return out

    def tree(self, name, files):
        """Writes files (a dict or a list of (relative path, bytes or str)) under a new folder
        of the case; a path ending in / makes an empty folder. Every file and folder gets
        the time FIXED_TIME, which a DOS time holds exactly. Returns the folder."""
        root = self.path(name)
        os.makedirs(root, exist_ok=True)
        items = list(files.items()) if isinstance(files, dict) else list(files)
        for relative, content in items:
            full = os.path.join(root, relative)
            if relative.endswith("/"):
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as out:
                out.write(content.encode() if isinstance(content, str) else content)
        for folder, dirs, names in os.walk(root):
            for entry in dirs + names:
                os.utime(os.path.join(folder, entry), (FIXED_TIME, FIXED_TIME))
        return root

    def zip(self, name, files, tool="zip"):
        """An archive of files made by another tool: Info-ZIP zip (default), 7z, bsdtar or
        Python's zipfile. Given a list, Info-ZIP and Python keep its order in the archive."""
        folder = self.tree(name + ".d", files)
        archive = self.path(name + ".zip")
        ordered = [relative for relative, _ in files] if isinstance(files, list) else None
        if tool == "zip":
            command = ["zip", "-q", "-X", archive, *ordered] if ordered else ["zip", "-q", "-r", "-X", archive, "."]
        elif tool == "7z":
            command = ["7z", "a", "-tzip", "-bd", "-y", archive, "."]
        elif tool == "bsdtar":
            command = ["bsdtar", "--format", "zip", "-cf", archive, "."]
        elif tool == "python":
            import zipfile
            names = ordered or sorted(os.path.relpath(os.path.join(d, n), folder).replace(os.sep, "/") +
                                      ("/" if n in dirs else "")
                                      for d, dirs, files_ in os.walk(folder) for n in dirs + files_)
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
                for relative in names:
                    out.write(os.path.join(folder, relative), relative)
            return archive
        else:
            raise ValueError(tool)
        result = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0, "%s failed: %s" % (tool, result.stdout))
        return archive

    def unzip_reference(self, archive, name="reference"):
        """What Info-ZIP unzip makes of the archive: the expected result."""
        out = self.path(name)
        result = subprocess.run(["unzip", "-q", "-o", archive, "-d", out], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0, "unzip failed: %s" % result.stdout)
        return out

    def locale_env(self, name):
        """Variables that give a program the unix locale NAME (such as ja_JP.UTF-8, whose
        ANSI and OEM code page is 932), compiled once into the work folder."""
        folder = os.path.join(self.args.work, "locale")
        if not os.path.isdir(os.path.join(folder, name)):
            language, charset = name.split(".")
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["localedef", "-i", language, "-f", charset, os.path.join(folder, name)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(os.path.isdir(os.path.join(folder, name)), "localedef could not make " + name)
        return {"LOCPATH": folder, "LC_ALL": name}

    def swap_disk(self, letter, folder=None):
        """Points drive LETTER: at a unix folder as a removable disk (re-reading its
        .windows-label), or removes the drive when folder is None."""
        arguments = [self.driver, "swap", letter] + ([os.path.abspath(folder)] if folder else [])
        code = self.wine_run(arguments, self.path("swap-%s.log" % letter), 60)
        check(code == 0, "cannot %s drive %s:" % ("map" if folder else "remove", letter))

    def wine_run(self, arguments, log_path, timeout):
        with open(log_path, "w") as log:
            return subprocess.run(["wine", *arguments], env=self.env, stdout=log,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode

    def drive(self, steps, name="script", timeout=90, holds=None, env=None):
        """Runs a driver script. holds: {NAME: function()} called when the driver reaches
        `hold NAME` (for screenshots); the driver goes on when it returns. env: variables
        added for this run (the program started inherits them, the locale among them)."""
        script = self.path(name + ".txt")
        log_path = self.path(name + ".log")
        go_files = {}
        lines = []
        for step in steps:
            if step.startswith("hold "):
                hold_name = step.split()[1]
                go = self.path(name + "." + hold_name + ".go")
                go_files[hold_name] = go
                step = "hold %s %s 60000" % (hold_name, quote(winpath(go)))
            lines.append(step)
        with open(script, "w", newline="\r\n") as out:
            out.write("\n".join(lines) + "\n")
        log = open(log_path, "w")
        process = subprocess.Popen(["wine", self.driver, "run", winpath(script)],
                                   env=dict(self.env, **(env or {})),
                                   stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + timeout
        done_holds = set()
        try:
            while process.poll() is None:
                if time.time() > deadline:
                    process.kill()
                    process.wait()
                    self.restart()
                    raise CaseFailure("driver timed out; transcript:\n" + read_text(log_path))
                if go_files:
                    for line in read_text(log_path).splitlines():
                        if line.startswith("hold ") and line.split()[1] not in done_holds:
                            hold_name = line.split()[1]
                            done_holds.add(hold_name)
                            try:
                                if holds and hold_name in holds:
                                    holds[hold_name]()
                            finally:
                                open(go_files[hold_name], "w").close()
                time.sleep(0.05)
        finally:
            log.close()
        return Transcript(read_text(log_path))

    def screenshot(self, name, window_caption=None):
        """Saves the screen, or one window found by its caption, under the artifacts folder;
        returns the path and the number of distinct colours in it."""
        os.makedirs(self.artifacts, exist_ok=True)
        out = os.path.join(self.artifacts, name + ".png")
        target = "root"
        if window_caption:
            found = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(window_caption)],
                                   env=self.env, stdout=subprocess.PIPE, text=True)
            ids = found.stdout.split()
            check(ids, "no X window named %r for the screenshot" % window_caption)
            target = ids[0]
        subprocess.run(["import", "-window", target, out], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        colours = subprocess.run(["identify", "-format", "%k", out], stdout=subprocess.PIPE,
                                 text=True, check=True).stdout.strip()
        return out, int(colours)


def compare_trees(expected, actual, times=True):
    """Differences between two folders: paths, file contents and (optionally) file times."""
    def listing(root):
        found = {}
        for folder, dirs, names in os.walk(root):
            for entry in dirs:
                found[os.path.relpath(os.path.join(folder, entry), root) + "/"] = None
            for entry in names:
                found[os.path.relpath(os.path.join(folder, entry), root)] = os.path.join(folder, entry)
        return found
    want, have = listing(expected), listing(actual)
    problems = ["missing " + p for p in sorted(set(want) - set(have))]
    problems += ["extra " + p for p in sorted(set(have) - set(want))]
    for relative in sorted(set(want) & set(have)):
        if want[relative] is None:
            continue
        if open(want[relative], "rb").read() != open(have[relative], "rb").read():
            problems.append("content differs: " + relative)
        elif times and int(os.path.getmtime(want[relative])) != int(os.path.getmtime(have[relative])):
            problems.append("time differs: %s %s != %s" % (relative, time.strftime(
                "%Y-%m-%d %H:%M:%S", time.gmtime(os.path.getmtime(have[relative]))), time.strftime(
                "%Y-%m-%d %H:%M:%S", time.gmtime(os.path.getmtime(want[relative])))))
    return problems


def read_probe(path):
    """The key=value lines a probe program wrote, or None when it never ran."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def private_folders(s):
    """The private folders under TEMP in the prefix (users\\NAME\\Temp, or under AppData)."""
    found = set()
    for pattern in (("users", "*", "Temp", "kx*"), ("users", "*", "*", "*", "Temp", "kx*")):
        found.update(glob.glob(os.path.join(s.prefix, "drive_c", *pattern)))
    return found


def run_unattended(s, exe, out, name, timeout=120):
    """EXE -auto OUT, which must end by itself with exit code 0 and show no box."""
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "nowindow %d" % (timeout * 1000), "exit 5000"], name=name, timeout=timeout + 30)
    check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
    check(not t.boxes(), "%s: boxes shown in unattended mode" % name)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


# -- sealed-file surgery -----------------------------------------------------------------------

RECORD_MARKER = b"JOV\x01sfx\x02"


def stub_record(path):
    """The StubRecord of a sealed file: its file offset and fields."""
    data = open(path, "rb").read()
    at = data.find(RECORD_MARKER)
    check(at >= 0, "no StubRecord in %s" % path)
    (image_crc, archive_offset, settings_offset, end_record_offset, total_size,
     flags) = struct.unpack_from("<6I", data, at + 8)
    build_complete, = struct.unpack_from("<H", data, at + 42)
    entry_point, = struct.unpack_from("<I", data, at + 54)
    return {"at": at, "ImageCrc": image_crc, "ArchiveOffset": archive_offset,
            "SettingsOffset": settings_offset, "EndRecordOffset": end_record_offset,
            "TotalSize": total_size, "Flags": flags, "BuildComplete": build_complete,
            "EntryPointRva": entry_point}


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


# -- running -------------------------------------------------------------------------------

def load_cases():
    # The case modules import this file as "winetest"; let them share this very module.
    sys.modules.setdefault("winetest", sys.modules[__name__])
    for path in sorted(glob.glob(os.path.join(HERE, "cases_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        found = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(found)
        sys.modules[name] = module
        found.loader.exec_module(module)


def make_template(args):
    template = args.template
    env = os.environ.copy()
    env.update(WINE_ENV)
    env["WINEPREFIX"] = template
    env.pop("DISPLAY", None)
    if os.path.exists(template):
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(template)
    os.makedirs(os.path.dirname(template), exist_ok=True)
    begin = time.time()
    log_path = template + ".log"
    with open(log_path, "w") as log:
        subprocess.run(["wineboot", "-i"], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=600)
        # Managed=N: on a bare X server without a window manager every closing window would
        # otherwise wait two seconds for the window manager to withdraw it.
        reg = template + ".reg"
        with open(reg, "w") as out:
            out.write('REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n')
        subprocess.run(["wine", "regedit", "/S", reg], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=300)
    ok = os.path.exists(os.path.join(template, "system.reg"))
    print("template prefix %s in %.1f s" % ("made" if ok else "FAILED", time.time() - begin))
    if not ok:
        print(read_text(log_path))
    return 0 if ok else 1


def run_group(args):
    load_cases()
    cases = CASES.get(args.group, [])
    if args.cases:
        cases = [c for c in cases if c[0] in args.cases]
    if not cases:
        print("no cases in group %s" % args.group)
        return 1
    begin = time.time()
    session = Session(args, args.group)
    failures = []
    try:
        session.open()
        print("session ready in %.1f s (display :%s)" % (time.time() - begin, session.display))
        for name, function in cases:
            session.case_dir = os.path.join(session.root, name)
            os.makedirs(session.case_dir, exist_ok=True)
            started = time.time()
            try:
                function(session)
                print("PASS %-45s %5.1f s" % (name, time.time() - started))
            except Exception as error:  # a failing case must not stop the others
                failures.append(name)
                print("FAIL %-45s %5.1f s" % (name, time.time() - started))
                detail = str(error) if isinstance(error, CaseFailure) else traceback.format_exc()
                print("     " + detail.replace("\n", "\n     "))
            sys.stdout.flush()
            if not args.keep:
                shutil.rmtree(session.case_dir, ignore_errors=True)
    finally:
        session.close()
    print("%d of %d cases passed in %.1f s" % (len(cases) - len(failures), len(cases), time.time() - begin))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "bin"),
                        help="folder with kestro-sfx.exe and uidrv.exe")
    parser.add_argument("--seal", help="the kestro-seal program (default: BIN/kestro-seal)")
    parser.add_argument("--work", default=os.path.join(HERE, "..", "..", "build", "wine"),
                        help="work folder for prefixes and cases")
    parser.add_argument("--template", help="template prefix (default: WORK/template)")
    parser.add_argument("--artifacts", default=os.path.join(HERE, "..", "..", "build", "artifacts"),
                        help="where screenshots are saved")
    parser.add_argument("--keep", action="store_true", help="keep prefixes and case folders")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("template")
    run = sub.add_parser("run")
    run.add_argument("group")
    run.add_argument("cases", nargs="*")
    sub.add_parser("list")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.work = os.path.abspath(args.work)
    args.seal = os.path.abspath(args.seal or os.path.join(args.bin, "kestro-seal"))
    args.template = os.path.abspath(args.template or os.path.join(args.work, "template"))
    args.artifacts = os.path.abspath(args.artifacts)
    if args.command == "template":
        return make_template(args)
    if args.command == "list":
        load_cases()
        for group, cases in CASES.items():
            print(group + ": " + " ".join(name for name, _ in cases))
        return 0
    if not os.path.isdir(args.template):
        print("no template prefix at %s (run the template step first)" % args.template)
        return 1
    return run_group(args)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ctest timeout: run the finally blocks
    sys.exit(main())
