// The connection table: one entry (`CULNode`) for every TCP chat connection
// to another client, whatever it serves, with the connection's key schedule
// and the reassembly state of its packets. Transport owns it; the layers
// above keep the purpose fields (`nType`, `nRIDa`, `cNote`, `pending`)
// current, through the functions below and their own that go by purpose
// (rooms/purposes.h, messages/purposes.h). Changed on the main thread only.
//
// New entries go to the head; lookups take the first match from the head.
// Text fields are bounded Shift-JIS copies.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Receive state of one connection (reassembly of the packet stream).
enum { RECV_BUF_SIZE = 5000 };
struct RecvState {
    bool lenPending;
    unsigned char recvBuf[RECV_BUF_SIZE];
    std::int32_t recvHeld;
    std::int32_t recvNeed;
};

// What a connection is for (CULNode::nType) is a number that the layer that
// opens it gives (rooms/purposes.h, messages/purposes.h). Transport keeps it
// and never reads it; the one purpose it gives itself is that of a
// connection it accepted, before the layers above know what it is for.
constexpr std::int32_t CUL_ACCEPTED = 0;

struct CULNode {
    std::int32_t nRIDa;  // the room this connection serves (0: none yet)
    char name[32];
    char trip[11];
    char ip[41];
    char port[12];
    plat::Socket sock;
    BF_KEY schedule;
    bool hasSchedule;  // set by the key exchange
    std::int32_t nType;  // what it is for (above)
    char* pending;      // heap text a later step sends (SetCULPending)
    std::int32_t pendingLen;  // including the terminator
    char cNote[256];
    RecvState recv;
    // An accepted connection whose peer has not yet sent its name ("08"):
    // when it was accepted (plat::NowMs). 0 once named, and for connections
    // this side opened.
    std::uint64_t unfinishedSince;
    // A number no other connection of this run had or will have (socket
    // numbers are reused once closed): what other layers keep to find this
    // connection again later.
    std::uint64_t serial;
    CULNode* next;
};

// ---------------------------------------------------------------------------
// Connected-user list
// ---------------------------------------------------------------------------

extern CULNode* g_culHead;

CULNode* AddCUL(const char* port, const char* ip, plat::Socket sock, std::int32_t nType);
CULNode* FindCUL(plat::Socket sock);
// The entry with serial number `serial`, or nullptr once that connection is gone.
CULNode* FindCULBySerial(std::uint64_t serial);
// True while `node` is an entry of the list (member slots keep pointers to
// entries that a closing connection may already have taken away).
bool CULIsLive(const CULNode* node);
int CULCount();
std::int32_t CULType(plat::Socket sock);
bool SetCULNameTripPort(plat::Socket sock, const char* name, const char* trip, const char* port);
bool CULNameTrip(plat::Socket sock, char* name, size_t nameSize, char* trip, size_t tripSize);
bool CULAddress(plat::Socket sock, char* ip, size_t ipSize, char* port, size_t portSize);
// A copy of the connection's key schedule; false when it has none.
bool CULSchedule(plat::Socket sock, BF_KEY* out);
bool AddressIsConnected(const char* ip, const char* port);
// Sets the pending text of `n` to a copy of `text`; false when it could not
// be copied (the entry then has none).
bool SetCULPending(CULNode* n, const char* text);
// The pending text as an integer (-1 when none); the text is freed.
std::int32_t TakePendingNumber(plat::Socket sock);
// Deletes the entry of `sock`: its nRIDa, and "%s(%s)" of name and trip in
// `label`; -1 when there is none.
std::int32_t DeleteCULNodeFromSock(plat::Socket sock, char* label, size_t labelSize);
// Deletes every entry serving room `roomNo` and returns their sockets, for the
// caller to close (the table closes no socket).
std::vector<plat::Socket> DeleteCULOfRoom(std::int32_t roomNo);
void FreeAllCUL();
