// The two ends of a file connection. The sender serves one transfer per
// accepted file connection after its "31"; the receiver reads its own
// outgoing file connection. Each runs one worker thread per transfer; the
// main thread hands the socket over (no events, blocking) before the worker
// starts, so no socket is ever read by two threads.
//
// Data "19" travels encrypted when the sender's "FileEncrypt" is on. The key
// is the session key of the chat connection over which the request "16" and
// its answer "17" travelled: the sender keeps the requester's chat socket in
// the transfer entry, the receiver the publisher's, and both copy its key
// schedule when the worker starts.
#pragma once

#include <openssl/blowfish.h>

#include <cstdint>

#include "platform/platform.h"

enum { FILE_CHUNK = 1416 };  // file bytes in one "19"

// A blocking send or receive that a signal interrupted (the Winsock number of
// EINTR: on POSIX a process stopped and continued, Ctrl-Z then "fg" on a
// terminal, gets it from a socket with a time-out). The call is made again.
enum { ERR_INTERRUPTED = 10004 };

// What a data request "31" asks, once checked.
struct DataRequest {
    std::int32_t tfid;
    std::uint32_t offset;
};
enum DataRequestCheck {
    DATA_REQUEST_OK = 0,
    DATA_REQUEST_MALFORMED,      // not "%05d\n%ld\n" of numbers in range
    DATA_REQUEST_UNKNOWN,        // no sending entry with that transfer ID
    DATA_REQUEST_WRONG_ADDRESS,  // from another address than the request's
    DATA_REQUEST_TAKEN,          // that transfer has its connection already
    DATA_REQUEST_BAD_OFFSET,     // an offset beyond the file's size
    DATA_REQUEST_NO_KEY,         // encrypted sending, but no key was kept
};
// Checks the data request `body` that came from `fromIp`; fills `out` when OK.
DataRequestCheck CheckDataRequest(const char* body, int bodyLen, const char* fromIp, DataRequest* out);
const char* DataRequestCheckText(DataRequestCheck c);

// "31" on an accepted file connection: the data request. Binds the connection
// to the transfer it names (only from the address that requested it, once,
// with an offset inside the file) and starts the sending worker. Anything
// else is told on the standard output and the connection ends. Always true:
// the connection now belongs to the worker, or is gone.
bool RecvDataRequest(const char* body, int bodyLen, plat::Socket sock);

// The connect event of an outgoing file connection (main thread): on success
// the receiving worker starts and the data request "31" goes out; on failure
// the user is told and the transfer entry goes.
void OnFileConnected(plat::Socket sock, int error);

// The sender's worker for transfer `tfid` (tests run it directly).
void SendingFile(int tfid);
// The receiver's worker for the connection `sock`.
void ReceivePacketFile(plat::Socket sock);

// What the receiving worker does with the bytes of its connection, without
// the connection (tests and the fuzz target): `n` bytes for the receiving
// entry `tfid` (its file, size and hash as RecvFileSideAddInfo left them),
// handed over in reads of `chunk` bytes, encrypted packets opened with `key`
// when it is given. Returns 0 while the stream may go on, 1 when it ended the
// transfer (more than the size, a failed write, "21", bytes that are not
// packets), -1 when there is no such entry. The entry stays; "20" waits for
// the progress tick as the worker does.
int ReceiveFileStream(int tfid, const BF_KEY* key, const unsigned char* bytes, int n, int chunk);
