#!/bin/sh
# Configures the project as for macOS (CMAKE_SYSTEM_NAME=Darwin, with clang
# standing in for Apple's toolchain) and checks, through CMake's file API, what
# the Mac build would do: the executable links no Cocoa or WebKit, the window
# module does and is libtrelvik-window.dylib installed in the bundle's
# Contents/Frameworks, the bundle's Info.plist names the executable it holds
# and the oldest macOS it runs on.
# Nothing is compiled. Usage: apple_configure_check.sh <clang++> <source root> <scratch dir>
set -eu
cxx=$1 root=$2 scratch=$3
build=$scratch/build
rm -rf "$build"
mkdir -p "$scratch/bin" "$build/.cmake/api/v1/query"
# CMake wants the Mac's install_name_tool; nothing here runs it.
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/install_name_tool"
chmod +x "$scratch/bin/install_name_tool"
touch "$build/.cmake/api/v1/query/codemodel-v2"

cc=$(dirname "$(command -v "$cxx")")/$(basename "$cxx" | sed 's/clang++/clang/')
cmake -S "$root" -B "$build" -DCMAKE_SYSTEM_NAME=Darwin -DCMAKE_OSX_SYSROOT=/ \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
  -DCMAKE_OBJCXX_COMPILER="$(command -v "$cxx")" \
  -DCMAKE_INSTALL_NAME_TOOL="$scratch/bin/install_name_tool" \
  -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
  -DCMAKE_LIBRARY_PATH="/usr/lib/$(gcc -print-multiarch)" \
  -DTRELVIK_BUILD_TESTS=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; exit 1; }

exec python3 - "$build" <<'PY'
import glob, json, os, plistlib, sys
build = sys.argv[1]
reply = os.path.join(build, ".cmake/api/v1/reply")
index = json.load(open(sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]))
codemodel = json.load(open(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"])))
targets = {}
for t in codemodel["configurations"][0]["targets"]:
    targets[t["name"]] = json.load(open(os.path.join(reply, t["jsonFile"])))
faults = []

def frameworks(target):
    fragments = target.get("link", {}).get("commandFragments", [])
    return {f["fragment"] for f in fragments if f["fragment"].startswith("-framework")}

def installed_to(target):
    return [d["path"] for d in target.get("install", {}).get("destinations", [])]

launcher, module = targets.get("trelvik-launcher"), targets.get("trelvik-window")
if not launcher or not module:
    sys.exit("the Mac build has no trelvik-launcher or no trelvik-window target")
# CoreFoundation and the network settings' frameworks only: nothing of AppKit or WebKit.
system_only = {"-framework CoreFoundation", "-framework SystemConfiguration", "-framework CFNetwork"}
if frameworks(launcher) - system_only:
    faults.append(f"the executable links {sorted(frameworks(launcher) - system_only)}: the fast path would load them")
if not {"-framework Cocoa", "-framework WebKit"} <= frameworks(module):
    faults.append(f"the window module links {sorted(frameworks(module))}, not Cocoa and WebKit")
if module.get("nameOnDisk") != "libtrelvik-window.dylib":
    faults.append(f"the window module is {module.get('nameOnDisk')!r}, not libtrelvik-window.dylib")
bundle = launcher.get("nameOnDisk")
if f"{bundle}.app/Contents/Frameworks" not in installed_to(module):
    faults.append(f"the window module is installed to {installed_to(module)}, not {bundle}.app/Contents/Frameworks")
plist_path = os.path.join(build, "bin", f"{bundle}.app", "Contents", "Info.plist")
plist = plistlib.load(open(plist_path, "rb"))
expected = {
    "CFBundleExecutable": bundle,
    "CFBundlePackageType": "APPL",
    "CFBundleIconFile": "icon.icns",
    "LSMinimumSystemVersion": "10.13",
    "NSHighResolutionCapable": True,
    "NSPrincipalClass": "NSApplication",
}
faults += [f"Info.plist: {k} is {plist.get(k)!r}, not {v!r}" for k, v in expected.items() if plist.get(k) != v]
faults += [f"Info.plist: {k} still holds a placeholder" for k, v in plist.items()
           if isinstance(v, str) and ("${" in v or "@" in v)]
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
PY
