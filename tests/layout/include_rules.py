#!/usr/bin/env python3
"""The floors of the source tree, read from the includes of every source file.

Floors, lowest first: platform, base, codec, image, extract, ui, app. A folder includes only
itself and the floors below it; platform includes nothing of the product; the stub's floors
reach platform only through its one door, platform/winapi.h. Where a lower floor needs a call
from above, it declares that call in a header of its own and the upper floor implements it.
Also: no circle of includes between any two folders of the tree (tools and tests included).
Prints every break and exits 1 when there is one.
"""
import os
import re
import sys

FLOORS = ["platform", "base", "codec", "image", "extract", "ui", "app"]
SOURCE_SUFFIXES = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """The unit a rule speaks of: the top folder, or tools/x and tests/x as units of their own."""
    parts = path.split("/")
    if parts[0] in ("tools", "tests") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def sources(root):
    for top in FLOORS + ["tools", "tests", "fuzz", "bench"]:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def resolve(root, including, target):
    """The included file as a path from the root, or None for a file outside the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.exists(os.path.join(root, beside)):
        return beside.replace(os.sep, "/")
    if os.path.exists(os.path.join(root, target)):
        return target
    return None


def floor_breaks(source, included):
    here, there = folder_of(source), folder_of(included)
    if here == there or here not in FLOORS:
        return None
    if here == "platform":
        if there != "platform":
            return "platform includes nothing of the product"
        return None
    if there == "platform":
        if included != "platform/winapi.h":
            return "the stub's code reaches the platform only through platform/winapi.h"
        return None
    if there not in FLOORS:
        return "the stub's code includes nothing outside its floors"
    if FLOORS.index(there) > FLOORS.index(here):
        return f"{here}/ is below {there}/: declare the call in {here}/ and implement it above"
    return None


def find_circle(edges):
    """One circle in the folder graph, as a list of folders, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, trail)
                if found:
                    return found
        trail.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def check(root):
    breaks = []
    edges = {}
    for source in sorted(sources(root)):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            included = resolve(root, source, target)
            if included is None:
                continue
            why = floor_breaks(source, included)
            if why:
                breaks.append(f"{source}: includes {included}: {why}")
            a, b = folder_of(source), folder_of(included)
            if a != b:
                edges.setdefault(a, set()).add(b)
    circle = find_circle(edges)
    if circle:
        breaks.append("a circle of includes between folders: " + " -> ".join(circle))
    return breaks


def self_test():
    """The checker itself, on a small planted tree: each kind of break is reported."""
    import tempfile

    planted = {
        "codec/inflate.cpp": '#include "extract/plumbing.h"\n',
        "extract/plumbing.h": '#include "platform/winapi.h"\n',
        "platform/winapi.h": "",
        "platform/posix/control.cpp": '#include "image/stubrecord.h"\n',
        "image/stubrecord.h": '#include "platform/posix/win32.h"\n',
        "platform/posix/win32.h": "",
        "ui/meter.cpp": '#include "app/startup.h"\n#include "base/paths.h"\n',
        "app/startup.h": '#include "ui/meter.h"\n',
        "ui/meter.h": "",
        "base/paths.h": '#include "platform/winapi.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in planted.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        found = check(root)
    expected = [
        "codec/inflate.cpp: includes extract/plumbing.h",
        "image/stubrecord.h: includes platform/posix/win32.h",
        "platform/posix/control.cpp: includes image/stubrecord.h",
        "ui/meter.cpp: includes app/startup.h",
        "a circle of includes between folders",
    ]
    missing = [e for e in expected if not any(line.startswith(e) for line in found)]
    extra = [line for line in found if not any(line.startswith(e) for e in expected)]
    for line in missing:
        print("not reported:", line)
    for line in extra:
        print("reported wrongly:", line)
    return 1 if missing or extra else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    breaks = check(os.path.abspath(root))
    for line in breaks:
        print(line)
    if breaks:
        print(f"{len(breaks)} break(s) of the floors")
        return 1
    print("the floors hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
