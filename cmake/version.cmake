# The version number: read from the file VERSION (one line, MAJOR.MINOR.PATCH)
# into QUORVIN_VERSION and a generated header quorvin_version.h that every
# target can include. scripts/package reads the same file. QUORVIN_ROOT names
# the source root when a project of its own (the fuzz targets) includes this.
if(NOT QUORVIN_ROOT)
  set(QUORVIN_ROOT ${PROJECT_SOURCE_DIR})
endif()
file(STRINGS ${QUORVIN_ROOT}/VERSION QUORVIN_VERSION LIMIT_COUNT 1)
string(STRIP "${QUORVIN_VERSION}" QUORVIN_VERSION)
if(NOT QUORVIN_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold MAJOR.MINOR.PATCH, not '${QUORVIN_VERSION}'")
endif()
set(QUORVIN_VERSION_MAJOR ${CMAKE_MATCH_1})
set(QUORVIN_VERSION_MINOR ${CMAKE_MATCH_2})
set(QUORVIN_VERSION_PATCH ${CMAKE_MATCH_3})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVIN_ROOT}/VERSION)
set(QUORVIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${QUORVIN_ROOT}/cmake/quorvin_version.h.in
               ${QUORVIN_GENERATED_DIR}/quorvin_version.h @ONLY)
include_directories(${QUORVIN_GENERATED_DIR})
