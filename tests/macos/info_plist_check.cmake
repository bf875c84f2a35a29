# cmake -DTEMPLATE=… -DNAME=… -DVERSION=… -DMIN=… -DOUT=… -P info_plist_check.cmake
# Fills the bundle's Info.plist template as the build does (configure_file with
# @ONLY, then CMake's own pass for MACOSX_BUNDLE_INFO_PLIST, which knows the
# executable's name) and checks what macOS reads from it.
set(PROJECT_VERSION "${VERSION}")
set(CMAKE_OSX_DEPLOYMENT_TARGET "${MIN}")
configure_file("${TEMPLATE}" "${OUT}.in" @ONLY)
set(MACOSX_BUNDLE_EXECUTABLE_NAME "${NAME}")
configure_file("${OUT}.in" "${OUT}")

set(check [=[
import plistlib, sys
path, name, version, minimum = sys.argv[1:]
with open(path, "rb") as f:
    p = plistlib.load(f)
expected = {
    "CFBundleExecutable": name,
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": version,
    "LSMinimumSystemVersion": minimum,
    "NSHighResolutionCapable": True,
    "NSPrincipalClass": "NSApplication",
    "CFBundleIconFile": "icon.icns",
}
wrong = [f"{k}: {p.get(k)!r}, expected {v!r}" for k, v in expected.items() if p.get(k) != v]
leftover = [k for k, v in p.items() if isinstance(v, str) and ("${" in v or "@" in v)]
for line in wrong + [f"{k} still holds a placeholder" for k in leftover]:
    print(line)
sys.exit(1 if wrong or leftover else 0)
]=])
execute_process(COMMAND python3 -c "${check}" "${OUT}" "${NAME}" "${VERSION}" "${MIN}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OUT} is not the Info.plist the bundle needs")
endif()
