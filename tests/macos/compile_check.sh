#!/bin/sh
# Syntax-checks every Objective-C++ file of the Cocoa backend against GNUstep's
# Foundation and AppKit headers plus sdk_gaps.h, with every warning an error:
# above all a message no header declares ("may not respond to", "method not
# found") and a selector nobody declared.
# Usage: compile_check.sh <clang++> <source root> <scratch dir> [file.mm...]
set -eu
cxx=$1 root=$2 scratch=$3
shift 3
[ $# -gt 0 ] || set -- "$root"/src/shell/cocoa/*.mm "$root"/src/core/sys/*.mm
[ -e "$1" ] || { echo "no .mm files to check" >&2; exit 1; }

# Empty stand-ins for SDK headers GNUstep does not have; what the backend uses
# from them is declared in sdk_gaps.h.
stand_ins="objc/blocks_runtime.h WebKit/WebKit.h CoreGraphics/CoreGraphics.h dispatch/dispatch.h
  CoreFoundation/CoreFoundation.h CFNetwork/CFNetwork.h SystemConfiguration/SystemConfiguration.h"
for h in $stand_ins; do
  mkdir -p "$scratch/include/$(dirname "$h")"
  : >"$scratch/include/$h"
done

# GNUstep's headers want the GCC runtime's objc/ headers, found after clang's own.
gcc_include=$(gcc -print-file-name=include)

status=0
for f in "$@"; do
  echo "checking ${f#"$root"/}"
  # A file the Mac build does not list would only show at the Mac's link.
  case $f in
    "$root"/src/shell/cocoa/*)
      grep -q "cocoa/$(basename "$f")" "$root/src/shell/CMakeLists.txt" ||
        { echo "$f is not in src/shell/CMakeLists.txt" >&2; status=1; } ;;
    "$root"/src/core/sys/*)
      grep -q "sys/$(basename "$f")" "$root/src/core/CMakeLists.txt" ||
        { echo "$f is not in src/core/CMakeLists.txt" >&2; status=1; } ;;
  esac
  # libstdc++ 12 offers std::expected only to compilers announcing C++20
  # concepts in full; clang 16 implements what it needs but announces less.
  "$cxx" -fsyntax-only -x objective-c++ -std=c++2b \
    -U__cpp_concepts -D__cpp_concepts=202002L \
    -fobjc-runtime=gcc -fblocks -fobjc-exceptions -fconstant-string-class=NSConstantString \
    -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 \
    -I"$scratch/include" -I/usr/include/GNUstep -idirafter "$gcc_include" \
    -I"$root/src" -include "$root/tests/macos/sdk_gaps.h" \
    -Werror -Wall -Wobjc-method-access -Wundeclared-selector -Wreceiver-forward-class \
    -Wincomplete-implementation -Wprotocol -Wobjc-missing-super-calls \
    -Wno-import -Wno-deprecated-declarations \
    "$f" || status=1
done
exit $status
