# Compiling files into the program.
#
# trelvik_embed_files(<target> <dir> NAME <identifier> [BUILT_BY <file>])
#   Every file under <dir> is Brotli-compressed at build time into a table of
#   shell::EmbeddedFile (path "/<relative path>", MIME type from the extension,
#   compressed bytes, original size). <target> gets the table as
#   embedded::<identifier>() from #include "embedded/<identifier>.hpp".
#   The file list is globbed with CONFIGURE_DEPENDS; with BUILT_BY <file> the
#   folder is made during the build (the file is the step's output) and is
#   listed when the table is generated.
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
  cmake_parse_arguments(ARG "" "NAME;BUILT_BY" "" ${ARGN})
  if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "trelvik_embed_files: NAME must be a C++ identifier, not '${ARG_NAME}'")
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE)
  _trelvik_embed_tool()
  if(ARG_BUILT_BY)
    # Made during the build: the tool lists the folder itself once it is there.
    set(files --all)
    set(absolute "${ARG_BUILT_BY}")
  else()
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "trelvik_embed_files: ${dir} is not a directory")
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
    list(SORT files)
    set(absolute "")
    foreach(f ${files})
      list(APPEND absolute "${dir}/${f}")
    endforeach()
  endif()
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
