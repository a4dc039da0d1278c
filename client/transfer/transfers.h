// The transfer list (one `FNode` per transfer, in either direction) and the
// published-file list (one `MyFileNode` per file this user offers), with the
// identifiers that tie the two ends of a transfer together.
//
// The main thread, the sending and receiving workers and the progress tick
// share these lists: every operation takes FileListsLock (below), which also
// guards the receive states of accepted file connections (fileconns.h). A
// worker owns its entry from its start to its end and is the one that removes
// it; the main thread only clears `bSend`/`bRecv`.
#pragma once

#include <openssl/blowfish.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "base/frontend.h"
#include "platform/platform.h"

// The one lock of the file lists: the transfer and published-file lists and
// the receive states of accepted file connections. Recursive, so that a list
// operation may call another.
std::recursive_mutex& FileListsLock();

enum { ROOM_NONE = TRANSFER_NO_ROOM };  // nRIDa / nRIDb of a transfer outside rooms (attachments)

struct FNode {
    std::atomic<bool> bSend{false};  // this side sends; cleared to stop the sending worker
    std::atomic<bool> bRecv{false};  // this side receives; cleared to stop the receiving worker
    std::atomic<bool> bDone{false};  // the progress tick saw 100 % (the workers wait for it)
    std::int32_t nFID = 0;    // the published file's ID (unique only per publisher)
    std::int32_t nTFIDa = 0;  // this side's transfer ID
    std::int32_t nTFIDb = 0;  // the peer's transfer ID
    std::int32_t nRIDa = 0;   // this side's room number (ROOM_NONE outside rooms)
    std::int32_t nRIDb = 0;   // the peer's room number (ROOM_NONE outside rooms)
    long nChatPos = 0;        // the line id of the progress line's notice; 0 while none
    char cPeerName[32] = "";
    char cIP[41] = "";        // the peer's address
    char cFport[11] = "";     // the peer's file port
    plat::Socket SOCKET = 0;  // the file connection, once it exists
    // The chat connection the request and its answer travelled on ("16"/"17",
    // or "31"/"32" of an attachment), by its serial number: a socket number
    // may be reused once its connection is gone, a serial never is.
    std::uint64_t chatSerial = 0;
    // That connection's session key, copied while the request and its answer
    // pass on it: it encrypts the data "19" (a peer may close the chat
    // connection right after the answer).
    BF_KEY key;
    bool haveKey = false;
    FILE* fpData = nullptr;   // the data file
    char cName[256] = "";     // file name without folder
    std::uint32_t dwFSize = 0;               // file size
    std::atomic<std::uint32_t> dwSSize{0};   // bytes sent, with a resume offset
    std::atomic<std::uint32_t> dwRSize{0};   // bytes received, with a resume offset
    std::uint32_t dwLastSize = 0;  // sent/received bytes at the previous tick
    char cHash[65] = "";      // SHA-256 as 64 hex digits, or "no hash"
    FILE* fpHash = nullptr;   // the open hash marker of a resumable download
    std::int32_t nItemNo = -1;  // the transfer window's row, -1 while none
    bool worker = false;      // a worker thread owns the entry
    int offerId = 0;          // the offer a download fetches (offertable.h), 0 for none
    std::uint64_t createdMs = 0;  // when the entry was made (stale entries go)
    std::string incomplete;   // receiving: the incomplete file's path, once opened
    // Called on the main thread once, when a sending entry's file connection
    // has been bound to it (its "31" came) or the entry went without one: an
    // attachment ends its message connection then. Room transfers have none.
    std::function<void()> atBind;
    FNode* next = nullptr;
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
// outside rooms (`roomNo` ROOM_NONE, `peerRoomNo` ROOM_NONE). `chatSock` is
// the chat connection the request goes out on: the entry keeps its serial and
// its session key. `offerId` is the offer fetched (0 for none). Returns
// nTFIDa, -1 when memory runs out.
std::int32_t InsertRecvFNode(const char* peerName, std::int32_t roomNo, std::int32_t peerRoomNo,
                             std::int32_t fileId, plat::Socket chatSock, int offerId = 0);
// What a new sending entry hands back to the request's answer.
struct SendInfo {
    char cName[256];
    char cHash[65];
    std::uint32_t dwFSize;
    std::int32_t nTFIDa;
    std::int32_t nTFIDb;
};
// A new sending entry for a request that came on chat connection `chatSock`
// (the entry keeps its serial and session key): -2 unknown file, -3 the file
// cannot be opened (after its message), -4 its record cannot be read (after
// its message); else nTFIDa.
std::int32_t InsertSendFNode(std::int32_t peerRoomNo, const char* peerName, std::int32_t roomNo,
                             std::int32_t fileId, std::int32_t peerTFID, const char* peerIp,
                             plat::Socket chatSock, SendInfo* out);
FNode* RetNodeFromTFID(std::int32_t tfid);
FNode* RetNodeFromSock(plat::Socket sock);
// True when `n` came about through chat connection `chatSock` (its serial).
bool FNodeCameOn(const FNode* n, plat::Socket chatSock);
// Closes the entry's files and removes it; false when there is none. A
// sending entry's `atBind` step runs (posted to the main thread) if it had
// not yet.
bool DeleteFNodeFromTFID(std::int32_t tfid);
bool DeleteFNodeFromSock(plat::Socket sock);
// Stops every transfer of room `roomNo` (leaving the room).
void StopTransfersOfRoom(std::int32_t roomNo);
// Stops every send of our published file `fileId` (stop publishing), and
// removes the sending entries of that file whose file connection has not come
// yet (they would never start). The count of sends stopped.
int StopSendsOfFile(std::int32_t fileId);
// Stops the download of transfer `tfid`; a download whose answer has not come
// yet is removed at once. False when it is not a running download.
bool StopDownload(std::int32_t tfid);
// The stale entries: a sending entry whose "31" has not come within
// `sendWaitMs`, a receiving entry the user stopped before its answer came.
// Each is removed (its file closed). The count removed.
int RemoveStaleFNodes(std::uint64_t now, std::uint64_t sendWaitMs);
// True when another receiving entry than `tfid` writes download `name` or
// fetches content `hash` (a hash of 64 digits; "no hash" matches nothing).
bool DownloadInProgress(const char* name, const char* hash, std::int32_t tfid);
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
