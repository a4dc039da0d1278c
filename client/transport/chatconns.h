// The steps of a chat connection that change both its socket and its entry in
// the connection table (transport/connections.h): the router
// (transport/router.h) enters them on the socket's events, and the layers above
// to end a connection. The table itself never closes a socket, and the socket
// calls (transport/sockets.h) never touch the table.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Accepts one connection on the chat port and gives it an entry (purpose
// CUL_ACCEPTED, unfinished until its peer sends its name). False when none was
// waiting (or accepting failed, after its message).
bool AcceptChatConnection();

// The connect event of outgoing chat connection `s` reported `error`: the
// failure is shown unless it is a refusal that the quiet-refusal hook calls
// nothing to tell; the entry is deleted, the socket closed and the
// connect-failed hook told.
void ChatConnectFailed(plat::Socket s, int error);

// The close event of chat connection `s`: deletes its connected-user entry and
// tells the layers above through the closed hook.
void OnChatClose(plat::Socket s);

// The chat connection `s` ends from this side as if the peer had closed it:
// GracefullyCloseSocket, then the same handling as its close event (its
// connected-user entry is deleted and the departure reported).
void CloseChatConnection(plat::Socket s);

// Deletes the entries of every connection serving room `roomNo` and closes
// their sockets gracefully (leaving the room; no hook is told).
void CloseRoomConnections(std::int32_t roomNo);
