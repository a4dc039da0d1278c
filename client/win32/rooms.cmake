# The room windows' resources (rooms.rc), compiled like quorvin.rc by a command
# of their own and linked into Quorvin next to it.
set(ROOMS_RC ${CMAKE_CURRENT_SOURCE_DIR}/rooms.rc)
set(ROOMS_RES ${CMAKE_CURRENT_BINARY_DIR}/rooms_res.o)
add_custom_command(
  OUTPUT ${ROOMS_RES}
  COMMAND ${CMAKE_RC_COMPILER} -c 65001 -I ${CMAKE_CURRENT_SOURCE_DIR}
          -O coff -i ${ROOMS_RC} -o ${ROOMS_RES}
  DEPENDS ${ROOMS_RC} ${CMAKE_CURRENT_SOURCE_DIR}/rooms_resource.h
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "Compiling the room windows' resources"
  VERBATIM)
set_source_files_properties(${ROOMS_RES} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
target_sources(Quorvin PRIVATE ${ROOMS_RES})
