"""Installer mode with what real setups are: an .msi package (built here by wixl, read back by
msitools) and a .cmd script started through the shell, a setup that hands off to a child and
exits at once, a file already in the folder that this run did not write, a symbolic link
planted in the private folder while the setup runs, names outside the ANSI code page in the
private folder, and a manifest that asks for administrator rights, read back by 7-Zip's PE
reader and signed. Wine runs every program elevated, so the consent path itself is tested on
the host layer."""
import glob
import os
import shutil
import subprocess
import time
import zipfile

from winetest import case, check, private_folders, quote, read_probe, winpath

# Where TEMP lies in the prefix: users\NAME\Temp here, AppData\Local\Temp in other prefixes.

WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Kestro Test Package" Language="1033" Version="1.0.0"
           Manufacturer="Kestro Tests" UpgradeCode="6C0F2A51-0E1B-4E0B-9C51-5A3D7E1F0A11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes" />
    <Condition Message="Blocked by the test">NOT BLOCKME</Condition>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="KestroTestPackage">
          <Component Id="Hello" Guid="3E2B4C1D-7A5F-4B8E-9D21-0C6A8F4E2B17">
            <File Id="HelloTxt" Name="hello.txt" Source="hello.txt" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="Hello" />
    </Feature>
  </Product>
</Wix>
"""


def start(exe, tail=""):
    return "start " + quote('"%s"%s' % (winpath(exe), tail))


def silent_run(s, exe, name, env=None, holds=None, tail=""):
    steps = [start(exe, tail)]
    if holds:
        steps += ["hold %s" % hold for hold in holds]
    steps += ["nowindow 60000", "exit 60000"]
    return s.drive(steps, name=name, timeout=120, holds=holds, env=env)


def handoff_archive(s, name, extra=None):
    files = {"data.txt": "data\r\n", "docs/readme.txt": "readme\r\n"}
    files.update(extra or {})
    src = s.tree(name + "-src", files)
    os.makedirs(os.path.join(src, "bin"), exist_ok=True)
    shutil.copy(os.path.join(s.bin, "handoff_setup.exe"), os.path.join(src, "bin", "setup.exe"))
    shutil.copy(os.path.join(s.bin, "handoff_setup.exe"), os.path.join(src, "setup.exe"))
    archive = s.path(name + ".zip")
    subprocess.run(["zip", "-q", "-r", "-X", archive, "."], cwd=src, check=True)
    return archive


@case
def installer_msi_package_is_installed(s):
    """--run app.msi --run-arg /qn: the shell hands the package to msiexec, which installs it;
    msiexec's exit code comes back (1603 when the package refuses, 0 when installed) and the
    private folder goes."""
    src = s.tree("msi-src", {"hello.txt": "hello from the package\r\n"})
    with open(os.path.join(src, "app.wxs"), "w") as f:
        f.write(WXS)
    result = subprocess.run(["wixl", "-o", "app.msi", "app.wxs"], cwd=src, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, "wixl failed:\n" + result.stdout)
    tables = subprocess.run(["msiinfo", "export", "app.msi", "File"], cwd=src, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(tables.returncode == 0 and "hello.txt" in tables.stdout, "msiinfo: %s" % tables.stdout)
    package = s.tree("package", {"readme.txt": "the package\r\n"})
    shutil.copy(os.path.join(src, "app.msi"), package)
    archive = s.path("package.zip")
    subprocess.run(["zip", "-q", "-r", "-X", archive, "."], cwd=package, check=True)
    # Wine's own association for packages is msiexec /i "%1", which drops the arguments; Windows
    # has msiexec /i "%1" %*, and the prefix is given that.
    code = s.wine_run(["reg", "add", "HKCR\\Msi.Package\\shell\\Open\\command", "/ve", "/d",
                       'C:\\windows\\system32\\msiexec.exe /i "%1" %*', "/f"], s.path("reg.log"), 60)
    check(code == 0, "cannot set the package association")
    before = private_folders(s)
    # First with a property that fails the package's launch condition: msiexec's 1603 comes back.
    exe = s.seal(archive, "blocked.exe", "--silent", "--run-in-temp", "--run", "app.msi", "--run-arg", "/qn",
                 "--run-arg", "BLOCKME=1")
    t = silent_run(s, exe, "msi-blocked")
    check(t.ended_ok() and t.exit_code() == 1603, "msi-blocked: exit code %s\n%s" % (t.exit_code(), t.text))
    check(not glob.glob(os.path.join(s.prefix, "drive_c", "Program Files*", "KestroTestPackage")),
          "msi-blocked: the package was installed")
    exe = s.seal(archive, "package.exe", "--silent", "--run-in-temp", "--run", "app.msi", "--run-arg", "/qn")
    t = silent_run(s, exe, "msi")
    check(t.ended_ok() and t.exit_code() == 0, "msi: exit code %s\n%s" % (t.exit_code(), t.text))
    installed = glob.glob(os.path.join(s.prefix, "drive_c", "Program Files*", "KestroTestPackage", "hello.txt"))
    check(len(installed) == 1, "msi: the package's file was not installed")
    check(private_folders(s) == before, "msi: private folder left: %s" % (private_folders(s) - before))


@case
def installer_cmd_script_passes_its_code(s):
    """A .cmd script is started through the shell, in the unzip folder, with its arguments;
    its exit code comes back."""
    archive = s.zip("script", {"data.txt": "data\r\n",
                               "install.cmd": "@if exist data.txt exit /b %1\r\n@exit /b 1\r\n"})
    exe = s.seal(archive, "script.exe", "--silent", "--run-in-temp", "--run", "install.cmd", "--run-arg", "9")
    before = private_folders(s)
    t = silent_run(s, exe, "cmd")
    check(t.ended_ok() and t.exit_code() == 9, "cmd: exit code %s\n%s" % (t.exit_code(), t.text))
    check(private_folders(s) == before, "cmd: private folder left: %s" % (private_folders(s) - before))


@case
def installer_waits_for_a_hand_off(s):
    """setup.exe starts a child and exits at once with 3: the self-extractor waits for the
    child too, which still finds its data; then the private folder goes, and the code is 3."""
    archive = handoff_archive(s, "handoff")
    exe = s.seal(archive, "handoff.exe", "--silent", "--run-in-temp", "--run", "bin/setup.exe")
    record = s.path("child.txt")
    before = private_folders(s)
    started = time.time()
    t = silent_run(s, exe, "handoff", env={"KESTRO_PROBE_OUT": winpath(record)})
    check(t.ended_ok() and t.exit_code() == 3, "handoff: exit code %s\n%s" % (t.exit_code(), t.text))
    got = read_probe(record)
    check(got is not None, "handoff: the child had not finished when the self-extractor ended")
    check(got["data"] == "yes", "handoff: the child did not find its data")
    check(time.time() - started >= 2, "handoff: ended before the child's two seconds")
    check(private_folders(s) == before, "handoff: private folder left: %s" % (private_folders(s) - before))


@case
def installer_starts_only_what_this_run_wrote(s):
    """A setup.exe already in the unzip folder (another program) is skipped by a silent run
    without --overwrite, or kept by a No: it is never started, and the code is 5."""
    archive = handoff_archive(s, "kept")
    record = s.path("planted.txt")
    env = {"KESTRO_PROBE_OUT": winpath(record)}
    for name in ("silent", "dialog"):
        out = s.path("out-" + name)
        os.makedirs(out, exist_ok=True)
        # The planted program is the probe: it would write its record if started.
        shutil.copy(os.path.join(s.bin, "probe.exe"), os.path.join(out, "setup.exe"))
        if name == "silent":
            exe = s.seal(archive, "kept-silent.exe", "--silent", "--folder", winpath(out), "--run", "setup.exe")
            t = silent_run(s, exe, name, env=env)
            boxes = []
        else:
            exe = s.seal(archive, "kept-dialog.exe", "--folder", winpath(out), "--run", "setup.exe")
            box = "wait #32770 %s 60000" % quote("Kestro Self-Extractor")
            steps = [start(exe), "waitsub #32770 %s 20000" % quote("Kestro Self-Extractor - "), "click 1",
                     box, "click 7", box, "click 1", box, "click 1", "exit 60000"]
            t = s.drive(steps, name=name, timeout=120, env=env)
            boxes = [w["text"] for w in t.boxes()]
        check(t.ended_ok() and t.exit_code() == 5, "%s: exit code %s\n%s" % (name, t.exit_code(), t.text))
        check(read_probe(record) is None, "%s: the planted program was started" % name)
        if name == "dialog":
            check(len(boxes) == 3 and "was not unzipped by this run" in boxes[2], "dialog: boxes %s" % boxes)


@case
def installer_planted_links_leave_their_targets(s):
    """While the setup's child runs, symbolic links to a folder and to a file outside are
    planted in the private folder. The clean-up deletes nothing outside it."""
    archive = handoff_archive(s, "links")
    exe = s.seal(archive, "links.exe", "--silent", "--run-in-temp", "--run", "bin/setup.exe")
    outside = s.tree("outside", {"keep.txt": "keep\r\n", "deep/keep2.txt": "keep2\r\n"})
    alone = s.tree("alone", {"keep3.txt": "keep3\r\n"})
    record, go = s.path("child.txt"), s.path("child.go")
    before = private_folders(s)
    planted = []

    def plant():
        for _ in range(200):
            made = private_folders(s) - before
            if made and all(os.path.exists(os.path.join(next(iter(made)), name))
                            for name in ("data.txt", "docs/readme.txt", "bin/setup.exe", "setup.exe")):
                break
            time.sleep(0.05)
        folder = next(iter(private_folders(s) - before))
        for link, target in (("a-folder-link", outside), ("docs/z-folder-link", outside),
                             ("a-file-link.txt", os.path.join(alone, "keep3.txt"))):
            os.symlink(target, os.path.join(folder, link))
            planted.append(link)
        # Read-only files the setup left: they go too.
        for name in ("readonly.txt", "docs/readonly2.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("ro")
            os.chmod(os.path.join(folder, name), 0o444)
        open(go, "w").close()

    t = silent_run(s, exe, "links", env={"KESTRO_PROBE_OUT": winpath(record), "KESTRO_PROBE_GO": winpath(go)},
                   holds={"plant": plant})
    check(t.ended_ok() and t.exit_code() == 3, "links: exit code %s\n%s" % (t.exit_code(), t.text))
    check(len(planted) == 3, "links: nothing planted")
    check(read_probe(record) is not None, "links: the child did not run to its end")
    for path, text in ((os.path.join(outside, "keep.txt"), "keep\r\n"),
                       (os.path.join(outside, "deep", "keep2.txt"), "keep2\r\n"),
                       (os.path.join(alone, "keep3.txt"), "keep3\r\n")):
        check(os.path.exists(path), "links: %s was deleted through a link" % path)
        with open(path, newline="") as f:
            check(f.read() == text, "links: %s was changed" % path)
    # What is left is the links and the folders that hold them, nothing of the unzipped files
    # and nothing read-only.
    for folder in private_folders(s) - before:
        for root, dirs, files in os.walk(folder):
            for name in files + dirs:
                full = os.path.join(root, name)
                check(os.path.islink(full) or (os.path.isdir(full) and not os.path.islink(full)),
                      "links: %s was left" % full)
        shutil.rmtree(folder)


@case
def installer_private_folder_with_wide_names_goes(s):
    """Files and folders whose names code page 1252 cannot hold, unzipped into the private
    folder, are removed with it."""
    source = s.path("wide.zip")
    with zipfile.ZipFile(source, "w") as z:
        for name in ("\u65e5\u672c\u8a9e/\u30c7\u30fc\u30bf.txt", "\u0436\u0443\u0440\u043d\u0430\u043b.txt",
                     "caf\u00e9/menu.txt", "data.txt"):
            z.writestr(name, b"x\r\n")
        z.write(os.path.join(s.bin, "probe.exe"), "bin/probe.exe")
    exe = s.seal(source, "wide.exe", "--silent", "--run-in-temp", "--run", "bin/probe.exe")
    record = s.path("probe.txt")
    before = private_folders(s)
    t = silent_run(s, exe, "wide", env={"KESTRO_PROBE_OUT": winpath(record)})
    check(t.ended_ok() and t.exit_code() == 7, "wide: exit code %s\n%s" % (t.exit_code(), t.text))
    check(read_probe(record) is not None, "wide: the probe did not run")
    check(private_folders(s) == before, "wide: private folder left: %s" % (private_folders(s) - before))


def manifest_of(s, exe, name):
    out = s.path(name + "-rsrc")
    result = subprocess.run(["7z", "x", "-y", "-o" + out, exe, ".rsrc/MANIFEST/1"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, "7z could not read %s:\n%s" % (exe, result.stdout))
    with open(os.path.join(out, ".rsrc", "MANIFEST", "1"), "rb") as f:
        return f.read()


@case
def installer_require_admin_manifest(s):
    """--require-admin and --highest-available change the manifest's level and nothing else of
    it (read back by 7-Zip); with an icon and version information too; the file still signs,
    verifies and unzips."""
    from cases_signing import make_certificate, sign, verify
    archive = s.zip("admin", {"readme.txt": "admin\r\n", "sub/b.txt": "b\r\n"})
    plain = manifest_of(s, s.seal(archive, "plain.exe"), "plain")
    for option, level in (("--require-admin", b"requireAdministrator"),
                          ("--highest-available", b"highestAvailable")):
        for extra in ([], ["--product-name", "Admin Test", "--product-version", "2.1"]):
            name = option.strip("-") + ("-version" if extra else "")
            exe = s.seal(archive, name + ".exe", option, *extra)
            manifest = manifest_of(s, exe, name)
            check(b'requestedExecutionLevel level="%s"' % level in manifest, "%s: %r" % (name, manifest))
            check(len(manifest) == len(plain) and
                  manifest.replace(level, b"").replace(b" ", b"") ==
                  plain.replace(b"asInvoker", b"").replace(b" ", b""), "%s: more than the level changed" % name)
    key, cert = make_certificate(s)
    signed = sign(s, s.path("require-admin.exe"), key, cert, "signed.exe")
    code, output = verify(signed, cert)
    check(code == 0, "verify failed:\n" + output)
    out = s.path("out-admin")
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(signed), winpath(out))), "nowindow 60000",
                 "exit 30000"], name="admin")
    check(t.ended_ok() and t.exit_code() == 0, "admin: exit code %s\n%s" % (t.exit_code(), t.text))
    with open(os.path.join(out, "sub", "b.txt"), newline="") as f:
        check(f.read() == "b\r\n", "admin: sub/b.txt not unzipped")
