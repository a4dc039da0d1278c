# Resource scripts of the Win32 programs.
#
#   quorvin_add_resources(<target> <script.rc>... [DEPENDS <file>...])
#
# Compiles each resource script with windres into <name>_res.o in the current
# binary folder and links the object into <target>. A script is compiled by a
# command of its own, not as a source of the target: the compile options of
# the C++ sources (character sets, warnings) are not for windres. Scripts are
# read as UTF-8 (code page 65001) from their own folder, which is also the
# include path, so they name their headers, icons and manifests relative to
# it; the generated headers (quorvin_version.h) are found too. DEPENDS lists those files, so that a change to one compiles the scripts
# again.
function(quorvin_add_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 RES "" "" "DEPENDS")
  if(NOT RES_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvin_add_resources(${target}): no resource script given")
  endif()
  foreach(rc IN LISTS RES_UNPARSED_ARGUMENTS)
    get_filename_component(rc "${rc}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(rc_dir "${rc}" DIRECTORY)
    get_filename_component(rc_name "${rc}" NAME_WE)
    get_filename_component(rc_file "${rc}" NAME)
    set(res "${CMAKE_CURRENT_BINARY_DIR}/${rc_name}_res.o")
    set(deps)
    foreach(dep IN LISTS RES_DEPENDS)
      get_filename_component(dep "${dep}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND deps "${dep}")
    endforeach()
    add_custom_command(
      OUTPUT "${res}"
      COMMAND ${CMAKE_RC_COMPILER} -c 65001 -I "${rc_dir}" -I "${QUORVIN_GENERATED_DIR}"
              -O coff -i "${rc}" -o "${res}"
      DEPENDS "${rc}" ${deps} "${QUORVIN_GENERATED_DIR}/quorvin_version.h"
      WORKING_DIRECTORY "${rc_dir}"
      COMMENT "Compiling the resources of ${target} (${rc_file})"
      VERBATIM)
    set_source_files_properties("${res}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${target} PRIVATE "${res}")
  endforeach()
endfunction()
