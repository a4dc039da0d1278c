// Receive states of accepted file connections: one TempNode per connection
// accepted on the file port, holding the reassembly state of its packets.
#pragma once

#include "platform/platform.h"
#include "transport/connections.h"  // RecvState

struct TempNode {
    plat::Socket sock;
    RecvState recv;
    TempNode* next;
};

extern TempNode* g_tempNodeHead;

// Creates the entry of `sock` at the head of the list (new-packet state set).
// nullptr (after its message) when memory runs out.
TempNode* TempInsertFront(plat::Socket sock);
// The entry of `sock`, or nullptr.
TempNode* FindTempNode(plat::Socket sock);
// Removes the entry of `sock`; false when there is none.
bool DeleteTempListNode(plat::Socket sock);
// Empties the list (shutdown).
void FreeAllTempNodes();
