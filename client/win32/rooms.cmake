# The room windows' resources (rooms.rc), linked into Quorvin next to quorvin.rc.
quorvin_add_resources(Quorvin ${CMAKE_CURRENT_SOURCE_DIR}/rooms.rc
                      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rooms_resource.h
                              ${CMAKE_CURRENT_SOURCE_DIR}/messages_resource.h)
