// The room handshake on a keyed chat connection.
#include "rooms/handshake.h"

// The name exchange ("08" and its answer "09") starts here, on the side that
// opened the connection, as soon as the session key is agreed. Nothing is sent
// yet: the room handshake fills this in.
void sendNameAndTrip(plat::Socket sock) {}
