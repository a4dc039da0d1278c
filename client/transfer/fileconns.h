// Accepted file connections: one TempNode per connection accepted on the file
// port, holding the reassembly state of its packets until its data request
// "31" hands it to a sending worker. Transport accepts the connection and
// reports its events through its hooks; this file keeps the state and feeds
// the bytes to transport's reassembly and dispatch.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "transport/connections.h"  // RecvState

struct TempNode {
    plat::Socket sock;
    char ip[41];  // the peer's address
    RecvState recv;
    std::uint64_t acceptedMs;  // when it was accepted
    bool handedOver;           // a sending worker owns the connection now
    TempNode* next;
};

extern TempNode* g_tempNodeHead;

// Creates the entry of `sock` (accepted from `ip`) at the head of the list
// (new-packet state set). nullptr (after its message) when memory runs out.
TempNode* TempInsertFront(plat::Socket sock, const char* ip = "");
// The entry of `sock`, or nullptr (valid while the caller holds
// FileListsLock, or on the main thread while the connection is not a worker's).
TempNode* FindTempNode(plat::Socket sock);
// Removes the entry of `sock`; false when there is none.
bool DeleteTempListNode(plat::Socket sock);
// Empties the list (shutdown).
void FreeAllTempNodes();
// Closes and removes the accepted connections that have not sent their data
// request within `waitMs` (main thread; those handed to a worker are the
// worker's). The count.
int CloseIdleFileConnections(std::uint64_t now, std::uint64_t waitMs);

// Transport's hooks for the file port (main thread): a connection was
// accepted from `ip` (false: it is not kept, transport closes it); bytes are
// waiting on an accepted connection.
bool OnFileAccepted(plat::Socket sock, const char* ip);
void OnFileReadable(plat::Socket sock);
