// The routing of the client's socket events, the one entry of every socket
// event: start-up registers OnSocketEvent with plat::SetSocketEventHandler.
//
// Every socket reports on one of the channels of global.h: MSG_UDP for the UDP
// socket (to the datagram receiver), MSG_TCP for the chat listening socket and
// chat connections (accept, connect, read, close), MSG_TCP_FILE for the file
// listening socket and file connections, MSG_PORTMAP for the port mapping's
// gateway socket.
#pragma once

#include "platform/platform.h"

// `channel` is one of the channels above, `event` one EV_* code, `error` 0 or
// the error of a connect or close.
void OnSocketEvent(int channel, plat::Socket s, int event, int error);
