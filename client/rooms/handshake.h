// The room handshake that follows the key exchange on a chat connection.
#pragma once

#include "platform/platform.h"

// Opening side, once the connection is keyed: sends "08" (own name, trip and
// chat port) and so starts the name exchange.
void sendNameAndTrip(plat::Socket sock);
