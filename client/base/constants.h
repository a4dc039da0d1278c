// The client's fixed values: the title with the version, the network
// constants and the socket event channels.
#pragma once

#include "quorvin_version.h"

// The number comes from the file VERSION (quorvin_version.h); the text is the
// one the windows and message boxes have always shown.
#define QUORVIN_VERSION_TITLE "Quorvin " QUORVIN_VERSION "β"

// Fixed network constants.
#define QUORVIN_MCAST_GROUP "239.192.1.2"
#define QUORVIN_UDP_PORT 51256
#define QUORVIN_MCAST_TTL 64

// Socket event channels (the window messages of the Win32 build).
enum {
    MSG_UDP = 1025,      // WM_USER+1
    MSG_TCP = 1026,      // WM_USER+2
    MSG_TCP_FILE = 1027  // WM_USER+3
};
