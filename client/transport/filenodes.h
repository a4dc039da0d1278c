// Receive states of accepted file connections: one TempNode per connection
// accepted on the file port, holding the reassembly state of its packets.
#pragma once

#include <mutex>

#include "platform/platform.h"
#include "transport/connections.h"  // RecvState

struct TempNode {
    plat::Socket sock;
    char ip[41];  // the peer's address
    RecvState recv;
    TempNode* next;
};

extern TempNode* g_tempNodeHead;

// The one lock of the file lists: these receive states, and the transfer and
// published-file lists of client/transfer, which workers share with the main
// thread. Recursive, so that a list operation may call another.
std::recursive_mutex& FileListsLock();

// Creates the entry of `sock` (accepted from `ip`) at the head of the list
// (new-packet state set). nullptr (after its message) when memory runs out.
TempNode* TempInsertFront(plat::Socket sock, const char* ip = "");
// The entry of `sock`, or nullptr (valid while the caller holds the lock, or
// on the main thread while the connection is not a worker's).
TempNode* FindTempNode(plat::Socket sock);
// Removes the entry of `sock`; false when there is none.
bool DeleteTempListNode(plat::Socket sock);
// Empties the list (shutdown).
void FreeAllTempNodes();
