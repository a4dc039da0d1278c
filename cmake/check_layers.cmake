# The layer rule: a folder of the programs includes only headers of the
# folders below it (and its own). Run as a script by the build
# (`cmake -DROOT=<source dir> -P cmake/check_layers.cmake`); the build stops
# with the list of includes that point upward. The front-ends also never
# include the engine's lists (the `_deny` lists below).
#
#   platform                                   the system, one side per OS
#   common                                     what the client and server share
#   client/base                                front-end interface, g_my, reports
#   client/transport                           sockets, packets, keys, connections
#   client/identity   client/rooms             trip and accounts; rooms and search
#   client/transfer                            file transfer
#   client/messages                            friends and messages
#   client/app                                 start-up, entry, wiring tables
#   client/win32   client/cli                  front-ends
#   server (its own .cpp files)                the rendezvous server's core
#   server/win32   server/cli                  its front-ends

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

# Each folder with the include prefixes it may use (besides headers of its own
# folder, written without a folder). A prefix names a folder as the include
# path writes it: the client's folders are included without "client/".
set(platform_allow "platform/")
set(common_allow "platform/" "common/")
set(client/base_allow "platform/" "common/" "base/")
set(client/transport_allow ${client/base_allow} "transport/")
set(client/identity_allow ${client/transport_allow} "identity/")
set(client/rooms_allow ${client/transport_allow} "identity/" "rooms/")
set(client/transfer_allow ${client/rooms_allow} "transfer/")
set(client/messages_allow ${client/transfer_allow} "messages/")
set(client/app_allow ${client/messages_allow} "app/")
set(client/win32_allow ${client/app_allow} "win32/")
set(client/cli_allow ${client/app_allow} "cli/")
set(server_allow "platform/" "common/" "server/registry.h" "server/server.h")
set(server/win32_allow ${server_allow} "server/")
set(server/cli_allow ${server_allow} "server/")

# Headers a folder may not include although its prefix allows them. The
# front-ends read the engine through its API (app, entry, rooms_ui, friends,
# mailbox, transfer_ui ...), never the lists: the rooms and found rooms, the
# connection table, the transfers and published files, the accepted file
# connections.
set(client/win32_deny "rooms/lists.h" "transport/connections.h" "transfer/transfers.h"
                      "transfer/fileconns.h")
set(client/cli_deny ${client/win32_deny})

set(folders platform common client/base client/transport client/identity client/rooms
            client/transfer client/messages client/app client/win32 client/cli server
            server/win32 server/cli)

set(violations "")
foreach(folder ${folders})
  if(folder STREQUAL "platform")
    file(GLOB_RECURSE files ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
  else()
    file(GLOB files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  endif()
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      if(NOT inc MATCHES "/")
        continue()  # a header of the same folder
      endif()
      set(ok FALSE)
      foreach(prefix ${${folder}_allow})
        string(LENGTH "${prefix}" n)
        string(SUBSTRING "${inc}" 0 ${n} head)
        if(head STREQUAL prefix)
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        file(RELATIVE_PATH rel ${ROOT} ${f})
        list(APPEND violations "  ${rel} includes \"${inc}\"")
      elseif(inc IN_LIST ${folder}_deny)
        file(RELATIVE_PATH rel ${ROOT} ${f})
        list(APPEND violations "  ${rel} includes \"${inc}\" (a front-end reads the engine through its API)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" "\n" text "${violations}")
  message(FATAL_ERROR "A lower layer includes a higher one, or a front-end the engine's lists (see docs/design.md, Layers):\n${text}")
endif()
