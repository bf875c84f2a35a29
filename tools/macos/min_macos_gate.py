#!/usr/bin/env python3
"""Fails when a Mach-O file declares a minimum macOS newer than the bundle's.

The minimum is what the loader checks: LC_VERSION_MIN_MACOSX's version (older
toolchains) or LC_BUILD_VERSION's minos for platform macOS, per architecture.
A file with neither, or built for another platform, fails too.

  min_macos_gate.py 10.13 <bundle or file>...          runs otool -l on each Mach-O found
  min_macos_gate.py 10.13 --otool-output <text>...     reads otool -l output saved earlier
"""
import os
import subprocess
import sys

MACHO_MAGICS = {
    bytes.fromhex(m) for m in ("feedface", "cefaedfe", "feedfacf", "cffaedfe", "cafebabe", "bebafeca")
}
MACOS_PLATFORM = {"1", "MACOS", "macos"}


def version_tuple(text):
    parts = [int(part) for part in text.split(".")]
    return tuple(parts + [0] * (3 - len(parts)))


def parse(text):
    """Yields (slice, platform, minimum) per architecture slice of otool -l output."""
    slices = []  # [name, commands]
    command = None
    for raw in text.splitlines():
        line = raw.strip()
        if not raw.startswith(" ") and line.endswith(":") and not line.startswith("Load command"):
            slices.append([line[:-1], []])
            command = None
            continue
        if not slices:
            continue
        key, _, value = line.partition(" ")
        value = value.strip()
        if key == "cmd":
            command = {"cmd": value}
            slices[-1][1].append(command)
        elif command is not None and key in ("version", "minos", "platform"):
            command.setdefault(key, value)
    for name, commands in slices:
        found = None
        for c in commands:
            if c["cmd"] == "LC_VERSION_MIN_MACOSX":
                found = ("macos", c.get("version"))
            elif c["cmd"] == "LC_BUILD_VERSION":
                found = ("macos" if c.get("platform") in MACOS_PLATFORM else c.get("platform"), c.get("minos"))
        yield name, found


def faults_in(text, limit):
    limit_text = ".".join(map(str, limit)).removesuffix(".0")
    faults, seen = [], 0
    for name, found in parse(text):
        seen += 1
        if found is None:
            faults.append(f"{name}: no LC_VERSION_MIN_MACOSX or LC_BUILD_VERSION: its minimum macOS is unknown")
        elif found[0] != "macos":
            faults.append(f"{name}: built for platform {found[0]}, not macOS")
        elif found[1] is None or version_tuple(found[1]) > limit:
            faults.append(f"{name}: needs macOS {found[1]}, newer than {limit_text}")
    if seen == 0:
        faults.append("no Mach-O file in the otool output")
    return faults


def macho_files(paths):
    for path in paths:
        walk = [(path, [], [os.path.basename(path)])] if os.path.isfile(path) else os.walk(path)
        for directory, _, files in walk:
            for f in files:
                full = os.path.join(directory, f) if os.path.isdir(path) else path
                if os.path.islink(full):
                    continue
                with open(full, "rb") as stream:
                    if stream.read(4) in MACHO_MAGICS:
                        yield full


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    limit = version_tuple(argv[1])
    faults, checked = [], 0
    if argv[2] == "--otool-output":
        for saved in argv[3:]:
            faults += faults_in(open(saved, encoding="utf-8").read(), limit)
            checked += 1
    else:
        for path in macho_files(argv[2:]):
            out = subprocess.run(["otool", "-l", path], check=True, capture_output=True, text=True).stdout
            faults += faults_in(out, limit)
            checked += 1
            print(f"checked {path}")
        if checked == 0:
            faults.append(f"no Mach-O file in {argv[2:]}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
