# Run at install time on macOS with TRELVIK_BUNDLE (the installed .app) and
# TRELVIK_LIBRARY_DIRS (where the linked libraries were found). Makes the bundle
# self-contained: every library outside the system is copied into
# Contents/Frameworks with its install name and every reference to it rewritten
# (the window module is loaded with dlopen, so it is named explicitly). Then
# signs ad hoc, innermost first, as the last change to the bundle.
include(BundleUtilities)

set(frameworks "${TRELVIK_BUNDLE}/Contents/Frameworks")
file(GLOB modules "${frameworks}/libtrelvik-window.dylib")
if(NOT modules)
  message(FATAL_ERROR "${frameworks}/libtrelvik-window.dylib is missing: build the page and the window module first")
endif()
# Homebrew's own library folders, wherever it lives.
list(APPEND TRELVIK_LIBRARY_DIRS /usr/local/lib /opt/homebrew/lib)
fixup_bundle("${TRELVIK_BUNDLE}" "${modules}" "${TRELVIK_LIBRARY_DIRS}")

file(GLOB libraries "${frameworks}/*.dylib")
foreach(item IN LISTS libraries ITEMS "${TRELVIK_BUNDLE}")
  execute_process(COMMAND codesign --force --sign - "${item}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND codesign --verify --deep --strict "${TRELVIK_BUNDLE}" COMMAND_ERROR_IS_FATAL ANY)
