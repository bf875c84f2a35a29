# The Debian package (`cpack -G DEB`, see `./run package`): what `cmake
# --install` puts under /usr, plus the Debian documentation files.
include_guard(GLOBAL)
if(APPLE)
  return()
endif()

set(debian ${PROJECT_SOURCE_DIR}/src/app/packaging/debian)
set(doc share/doc/trelvik-launcher)
# Compressed as Debian wants it: best compression, no name or time in the header.
set(packed ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${packed})
foreach(pair "changelog|changelog.Debian.gz" "trelvik-launcher.1|trelvik-launcher.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${packed}/${to}
    COMMAND gzip -9nc ${debian}/${from} > ${packed}/${to}
    DEPENDS ${debian}/${from} VERBATIM)
  list(APPEND packed_files ${packed}/${to})
endforeach()
add_custom_target(debian_docs ALL DEPENDS ${packed_files})
install(FILES ${packed}/changelog.Debian.gz ${debian}/copyright DESTINATION ${doc})
install(FILES ${packed}/trelvik-launcher.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvik-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)  # matches the changelog's 0.1.0-1
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Trelvik Launcher maintainers <launcher@trelvik.example>")
# Not "games": Debian keeps that for programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://launcher.trelvik.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window module is found beside the executable, not by the loader's path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs a Java runtime and starts the Trelvik game launcher")
# CPack puts the summary first and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Trelvik Launcher makes sure a fresh Java runtime is installed in the
player's data store, brings the game's launcher up to date and starts it.
When no usable runtime is there, a small window shows the download and
unpacking of one.")
include(CPack)
