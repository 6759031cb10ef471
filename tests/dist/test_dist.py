#!/usr/bin/env python3
"""`make dist` as a packager downloads it: the versioned folder and its two archives hold the
Linux builder, the Windows builder, the stub, the README and the licences; the builder taken
out of the archive seals a folder with the stub beside it (no --stub), and the result is a
ZIP file that unzip reads."""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile

source, work = sys.argv[1], sys.argv[2]
bin_dir = os.path.join(source, "build", "bin")
missing = [f for f in ("kestro-seal", "kestro-seal.exe", "kestro-sfx.exe") if not os.path.exists(os.path.join(bin_dir, f))]
if missing:
    print("dist: skipped, %s not built (make host stub)" % ", ".join(missing))
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, KESTRO_DIST_DIR=os.path.join(work, "dist"))
subprocess.run([os.path.join(source, "scripts", "dist.sh")], check=True, env=env, cwd=source)

version = re.search(r'KESTRO_SEAL_VERSION "([^"]+)"', open(os.path.join(source, "tools", "seal", "seal.h")).read()).group(1)
name = "kestro-" + version
expected = sorted(name + "/" + f for f in ("kestro-seal", "kestro-seal.exe", "kestro-sfx.exe", "README.md",
                                           "licences/libdeflate.txt"))
with tarfile.open(os.path.join(work, "dist", name + ".tar.gz")) as tar:
    files = sorted(m.name for m in tar.getmembers() if m.isfile())
    assert files == expected, files
    assert tar.getmember(name + "/kestro-seal").mode & 0o111, "the builder is not executable"
    tar.extractall(os.path.join(work, "unpacked"))
with zipfile.ZipFile(os.path.join(work, "dist", name + ".zip")) as z:
    files = sorted(n for n in z.namelist() if not n.endswith("/"))
    assert files == expected, files
stub = open(os.path.join(source, "build", "bin", "kestro-sfx.exe"), "rb").read()
assert open(os.path.join(work, "unpacked", name, "kestro-sfx.exe"), "rb").read() == stub

folder = os.path.join(work, "app")
os.makedirs(folder)
with open(os.path.join(folder, "readme.txt"), "w") as f:
    f.write("hello\n")
out = os.path.join(work, "app.exe")
subprocess.run([os.path.join(work, "unpacked", name, "kestro-seal"), "--quiet", "-o", out, folder], check=True)
assert open(out, "rb").read().startswith(stub[:64])
listing = subprocess.run(["unzip", "-l", out], stdout=subprocess.PIPE, text=True).stdout
assert "readme.txt" in listing, listing
shutil.rmtree(work)
print("dist: ok")
