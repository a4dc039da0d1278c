// The transfer list (one `FNode` per transfer, in either direction) and the
// published-file list (one `MyFileNode` per file this user offers), with the
// identifiers that tie the two ends of a transfer together.
//
// The main thread, the sending and receiving workers and the progress tick
// share these lists: every operation takes the lock of the file lists
// (transport/filenodes.h, which guards the receive states of accepted file
// connections too). A worker owns its entry from its start to its end and is
// the one that removes it; the main thread only clears `bSend`/`bRecv`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

enum { ROOM_NONE = -2 };  // nRIDa / nRIDb of a transfer outside rooms (attachments)

struct FNode {
    volatile bool bSend;      // this side sends; cleared to stop the sending worker
    volatile bool bRecv;      // this side receives; cleared to stop the receiving worker
    volatile bool bDone;      // the progress tick saw 100 % (the workers wait for it)
    std::int32_t nFID;        // the published file's ID
    std::int32_t nTFIDa;      // this side's transfer ID
    std::int32_t nTFIDb;      // the peer's transfer ID
    std::int32_t nRIDa;       // this side's room number (ROOM_NONE outside rooms)
    std::int32_t nRIDb;       // the peer's room number (ROOM_NONE outside rooms)
    long nChatPos;            // the line id of the progress line's notice; 0 while none
    char cPeerName[32];
    char cIP[41];             // the peer's address
    char cFport[11];          // the peer's file port
    plat::Socket SOCKET;      // the file connection, once it exists
    plat::Socket chatSock;    // the chat connection "16"/"17" travelled on (its key
                              // encrypts the data)
    FILE* fpData;             // the data file
    char cName[256];          // file name without folder
    std::uint32_t dwFSize;    // file size
    volatile std::uint32_t dwSSize;  // bytes sent, with a resume offset
    volatile std::uint32_t dwRSize;  // bytes received, with a resume offset
    std::uint32_t dwLastSize; // sent/received bytes at the previous tick
    char cHash[65];           // SHA-256 as 64 hex digits, or "no hash"
    FILE* fpHash;             // the open hash marker of a resumable download
    std::int32_t nItemNo;     // the transfer window's row, -1 while none
    bool worker;              // a worker thread owns the entry
    FNode* next;
};

struct MyFileNode {
    std::int32_t nMyFID;
    std::int32_t nRID;        // the room it was published in; ROOM_NONE for an attachment
    char cName[256];
    char cPath[260];
    char cHash[65];           // empty when published without a hash
    std::uint32_t dwFSize;
    MyFileNode* next;
};

extern FNode* g_fileHead;
extern MyFileNode* g_myFileHead;

// --- transfer list ---------------------------------------------------------
// All functions take the lock themselves; a pointer they return is valid only
// while the caller holds the lock (FileListsLock) or owns the entry.

// A transfer ID (0..32767) that no entry carries.
std::int32_t ResponseUniqueTFID();
// A new receiving entry for a file offered in room `roomNo` by the member in
// slot `slot` (the publisher's own room number is that slot's cRIDb), or
// outside rooms (`roomNo` ROOM_NONE, `peerRoomNo` ROOM_NONE). Returns nTFIDa,
// -1 when memory runs out.
std::int32_t InsertRecvFNode(const char* peerName, std::int32_t roomNo, std::int32_t peerRoomNo,
                             std::int32_t fileId, plat::Socket chatSock);
// What a new sending entry hands back to the request's answer.
struct SendInfo {
    char cName[256];
    char cHash[65];
    std::uint32_t dwFSize;
    std::int32_t nTFIDa;
    std::int32_t nTFIDb;
};
// A new sending entry for a request: -2 unknown file, -3 the file cannot be
// opened (after its message), -4 its record cannot be read (after its
// message); else nTFIDa.
std::int32_t InsertSendFNode(std::int32_t peerRoomNo, const char* peerName, std::int32_t roomNo,
                             std::int32_t fileId, std::int32_t peerTFID, const char* peerIp,
                             plat::Socket chatSock, SendInfo* out);
FNode* RetNodeFromTFID(std::int32_t tfid);
FNode* RetNodeFromSock(plat::Socket sock);
// Closes the entry's files and removes it; false when there is none.
bool DeleteFNodeFromTFID(std::int32_t tfid);
bool DeleteFNodeFromSock(plat::Socket sock);
// Stops every transfer of room `roomNo` (leaving the room).
void StopTransfersOfRoom(std::int32_t roomNo);
// Stops every transfer of file `fileId`: sends (stop publishing), or the first
// download.
int StopSendsOfFile(std::int32_t fileId);
bool StopFirstDownloadOfFile(std::int32_t fileId);
// Empties the list (shutdown, after the workers ended).
void FreeAllFNodes();
// Number of entries.
int FNodeCount();

// --- published-file list -----------------------------------------------------

// A new published file; its ID, or -1 after the message when memory runs out.
std::int32_t MyFileInsertFront(const char* name, const char* path, std::uint32_t size,
                               std::int32_t roomNo, const char* hash);
bool DeleteMyFile(std::int32_t fileId);
// Copies of a published file's record; false when it is not published.
bool RetFilePathFromFID(std::int32_t fileId, char* path, size_t size);
bool RetMyFile(std::int32_t fileId, MyFileNode* out);
// Removes every file published in room `roomNo`.
void DeleteMyFilesOfRoom(std::int32_t roomNo);
void FreeAllMyFiles();
int MyFileCount();

// --- workers ---------------------------------------------------------------

// Counts a worker in and out; shutdown waits for the count to reach 0.
void WorkerStarted();
void WorkerEnded();
int WorkersRunning();
// Waits until the progress tick marked transfer `tfid` done (or it is gone,
// or the program stops), at most `ms`: the workers report completion after it.
void WaitTransferDone(std::int32_t tfid, unsigned ms);
// Ends a worker's connection: shut down, drain a little, close; no message
// boxes (workers never call the front-end).
void CloseWorkerSocket(plat::Socket s);
// Shutdown: wakes every worker blocked on its socket (they see the stop flag
// and end) and waits up to `ms` for them.
void EndWorkers(unsigned ms);
