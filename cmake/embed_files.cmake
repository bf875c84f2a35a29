# Compiling files into the program.
#
# trelvik_embed_files(<target> <dir> NAME <identifier>)
#   Every file under <dir> is Brotli-compressed at build time into a table of
#   shell::EmbeddedFile (path "/<relative path>", MIME type from the extension,
#   compressed bytes, original size). <target> gets the table as
#   embedded::<identifier>() from #include "embedded/<identifier>.hpp".
#   The file list is globbed with CONFIGURE_DEPENDS, so a page rebuild with new
#   hashed names re-runs the glob on the next build.
#
# trelvik_embed_text(<target> <file> <qualified-name>)
#   <file>'s bytes as `extern const std::string_view <qualified-name>`.
include_guard(GLOBAL)

function(_trelvik_embed_tool)
  if(TARGET trelvik_embed_files_tool)
    return()
  endif()
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(trelvik_embed_files_tool ${PROJECT_SOURCE_DIR}/tools/embed_files.cpp)
  target_link_libraries(trelvik_embed_files_tool PRIVATE PkgConfig::BROTLIENC)
endfunction()

function(trelvik_embed_files target dir)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "trelvik_embed_files: NAME must be a C++ identifier, not '${ARG_NAME}'")
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "trelvik_embed_files: ${dir} is not a directory (build the page first?)")
  endif()
  _trelvik_embed_tool()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(SORT files)
  set(absolute "")
  foreach(f ${files})
    list(APPEND absolute "${dir}/${f}")
  endforeach()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded")
  set(out_cpp "${out_dir}/embedded/${ARG_NAME}.cpp")
  set(out_hpp "${out_dir}/embedded/${ARG_NAME}.hpp")
  file(MAKE_DIRECTORY "${out_dir}/embedded")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_hpp}"
    COMMAND trelvik_embed_files_tool page "${out_cpp}" "${out_hpp}" ${ARG_NAME} "${dir}" ${files}
    DEPENDS trelvik_embed_files_tool ${absolute}
    COMMENT "Embedding ${dir} as embedded::${ARG_NAME}()"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}" "${out_hpp}")
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()

function(trelvik_embed_text target file qualified_name)
  get_filename_component(file "${file}" ABSOLUTE)
  _trelvik_embed_tool()
  string(MAKE_C_IDENTIFIER "${qualified_name}" stem)
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded/${stem}.cpp")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND trelvik_embed_files_tool text "${out_cpp}" ${qualified_name} "${file}"
    DEPENDS trelvik_embed_files_tool "${file}"
    COMMENT "Embedding ${file} as ${qualified_name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()
