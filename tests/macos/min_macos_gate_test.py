#!/usr/bin/env python3
"""The bundle's minimum-macOS gate, on otool -l output in the format macOS prints."""
import os
import subprocess
import sys

root = sys.argv[1]
gate = os.path.join(root, "tools/macos/min_macos_gate.py")
fixtures = os.path.join(root, "tests/macos/fixtures/otool")

# fixture, passes at 10.13, what the refusal must name
cases = [
    ("bundle_for_10_13.txt", True, None),
    ("library_for_14.txt", False, "libcurl.4.dylib: needs macOS 14.0, newer than 10.13"),
    ("point_release.txt", False, "needs macOS 10.13.4, newer than 10.13"),
    ("fat_arm64_slice.txt", False, "libtrelvik-window.dylib (architecture arm64): needs macOS 11.0"),
    ("no_minimum.txt", False, "libold.dylib: no LC_VERSION_MIN_MACOSX or LC_BUILD_VERSION"),
    ("other_platform.txt", False, "libsim.dylib: built for platform 7, not macOS"),
]
failures = []
for fixture, passes, named in cases:
    run = subprocess.run([sys.executable, gate, "10.13", "--otool-output", os.path.join(fixtures, fixture)],
                         capture_output=True, text=True)
    if (run.returncode == 0) != passes:
        failures.append(f"{fixture}: exit {run.returncode}, expected {'pass' if passes else 'refusal'}: {run.stderr}")
    elif named and named not in run.stderr:
        failures.append(f"{fixture}: refusal does not say {named!r}: {run.stderr}")
    elif passes and run.stderr:
        failures.append(f"{fixture}: passed but reported {run.stderr!r}")
# The fat file's Intel slice alone is fine: only the arm64 one is refused.
run = subprocess.run([sys.executable, gate, "10.13", "--otool-output", os.path.join(fixtures, "fat_arm64_slice.txt")],
                     capture_output=True, text=True)
if "x86_64" in run.stderr:
    failures.append(f"fat_arm64_slice.txt: the 10.13 x86_64 slice was refused: {run.stderr}")
# A limit above every fixture's minimum passes the newer library too.
run = subprocess.run([sys.executable, gate, "14.0", "--otool-output", os.path.join(fixtures, "library_for_14.txt")],
                     capture_output=True, text=True)
if run.returncode != 0:
    failures.append(f"library_for_14.txt at a 14.0 limit: {run.stderr}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
