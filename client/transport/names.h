// The name exchange that follows the key exchange on every chat connection:
// the opening side sends its name, trip and chat port ("08"), the accepting
// side stores them and answers with its own ("09"). Once the opening side has
// the answer, the connection does what it was opened for (the named hook of
// transport/hooks.h).
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection and its entry
// are gone.
#pragma once

#include "platform/platform.h"

// Opening side, once the connection is keyed: sends "08".
void sendNameAndTrip(plat::Socket sock);

// "08", accepting side: stores the peer's name, trip and port, answers "09".
bool recvNameAndTrip(const char* body, int bodyLen, plat::Socket sock);
// "09", opening side: stores the peer's name, trip and port, then runs the
// named hook.
bool recvNameAndTripSendRequest(const char* body, int bodyLen, plat::Socket sock);
