// The UDP datagrams of the client and the rendezvous server: their kinds, the
// builders that put them together and the parsers that take them apart.
//
// A datagram is plain Shift-JIS text without a terminating zero: fields
// separated by "\n", the first field the two-digit kind. Receivers split at
// "\n" with empty fields collapsing (two "\n" in a row are one separator) and
// keep at most a fixed number of bytes of each field; a longer field is cut,
// never in the middle of a double-byte character. A datagram that ends before
// all the fields of its kind are present is not parsed (the parsers return
// false). Text after a zero byte is not part of the datagram.
#pragma once

#include <cstddef>
#include <string>

// Kinds.
#define DG_SEARCH "01"      // searching client -> multicast group or one client
#define DG_ROOM "03"        // host -> searcher: one hosted room
#define DG_REGISTER "22"    // client -> server: registration
#define DG_PROBE "23"       // server -> client: keep-alive probe
#define DG_ADDRESS "24"     // server -> client: one registered address
#define DG_ALIVE "25"       // client -> server: answer to the probe
#define DG_LIST "26"        // client -> server: list request
#define DG_ANNOUNCE "27"    // client -> server: presence announcement to relay
#define DG_PRESENCE "35"    // presence announcement (client multicast, server relay)
#define DG_JOIN "43"        // joiner -> host: connect back to me

// The most bytes a datagram may have; longer ones are dropped on receipt.
constexpr int kDatagramMax = 1500;

// Field widths (bytes kept, without the terminating zero).
constexpr size_t kFieldTrip = 10;
constexpr size_t kFieldName = 31;         // name in "22" and "27"
constexpr size_t kFieldPresenceName = 52; // name as a client reads "35"
constexpr size_t kFieldPort = 9;
constexpr size_t kFieldAddr = 40;
constexpr size_t kFieldRelayAddr = 127;   // address field of "27" on the server
constexpr size_t kFieldRoomId = 14;
constexpr size_t kFieldTextLen = 11;
constexpr size_t kFieldRoomName = 63;
constexpr size_t kFieldCount = 3;
constexpr size_t kFieldMark = 1;
constexpr size_t kRoomBlockMax = 76;      // raw name/count/mark block kept from "03"

// Copies at most size-1 bytes of src[0..len) into dst and ends it with a zero.
// A double-byte character that does not fit whole is left out.
// Returns the number of bytes copied.
size_t CopyField(char* dst, size_t size, const char* src, size_t len);

// Walks the fields of a received datagram. `data` need not end with a zero.
class DatagramReader {
public:
    DatagramReader(const char* data, size_t len);
    // The next field cut at any byte of `delims` (empty fields collapse).
    // False when there is none.
    bool Next(const char** field, size_t* len, const char* delims = "\n");
    // The next field copied into out[size]. False when there is none.
    bool Next(char* out, size_t size, const char* delims = "\n");
    // Offset in the datagram where the next field would start.
    size_t Pos() const { return pos_; }
    // Length of the datagram (up to its first zero byte, if any).
    size_t Size() const { return len_; }

private:
    const char* data_;
    size_t len_;
    size_t pos_ = 0;
};

// What a reader does when a packet body lacks a field: gets the file and line
// of the read and the text "<tag> <n>" (the client passes its long error form).
using MissingFieldReport = void (*)(const char* file, int line, const char* message);

// Reads the next field of a packet body into out[size]. When there is none,
// `report` gets `file`, `line` and "<tag> <n>" (the handler's tag and the
// field's number from 1), and the result is false.
bool NextFieldOrReport(DatagramReader& r, char* out, size_t size, const char* tag, int n,
                       MissingFieldReport report, const char* file, int line);

// The kind of a datagram (its first field, cut to two bytes) into kind[3].
// False for an empty datagram.
bool DatagramKind(const char* data, size_t len, char kind[3]);

// ---------------------------------------------------------------------------
// Parsed forms
// ---------------------------------------------------------------------------

struct DgRoom {  // "03"
    char port[kFieldPort + 1];
    char roomId[kFieldRoomId + 1];
    char textLen[kFieldTextLen + 1];
    char name[kFieldRoomName + 1];
    char block[kRoomBlockMax + 1];  // the raw text from the name on, textLen bytes at most
    char curUser[kFieldCount + 1];
    char maxUser[kFieldCount + 1];
    char mark[kFieldMark + 1];
};
struct DgJoin {  // "43"
    char roomId[kFieldRoomId + 1];
    char addr[kFieldAddr + 1];
    char port[kFieldPort + 1];
};
struct DgRegister {  // "22" as the server reads it
    char trip[kFieldTrip + 1];
    char name[kFieldName + 1];
    char tcpPort[kFieldPort + 1];
};
struct DgAddress {  // "24"
    char addr[kFieldAddr + 1];
    char port[kFieldPort + 1];
};
struct DgAnnounce {  // "27" as the server reads it
    char trip[kFieldTrip + 1];
    char addr[kFieldRelayAddr + 1];
    char tcpPort[kFieldPort + 1];
    char name[kFieldName + 1];
};
struct DgPresence {  // "35" as a client reads it
    char trip[kFieldTrip + 1];
    char addr[kFieldAddr + 1];
    char port[kFieldPort + 1];
    char name[kFieldPresenceName + 1];
};

// Each parser takes the whole datagram, kind included, and checks the kind.
bool ParseRoom(const char* data, size_t len, DgRoom* out);
bool ParseJoin(const char* data, size_t len, DgJoin* out);
bool ParseRegister(const char* data, size_t len, DgRegister* out);
bool ParseAddress(const char* data, size_t len, DgAddress* out);
bool ParseAnnounce(const char* data, size_t len, DgAnnounce* out);
bool ParsePresence(const char* data, size_t len, DgPresence* out);

// ---------------------------------------------------------------------------
// Builders: each returns the datagram's bytes (no terminating zero).
// ---------------------------------------------------------------------------

std::string BuildSearch();                       // "01"
std::string BuildProbe();                        // "23"
std::string BuildAlive();                        // "25"
std::string BuildListRequest();                  // "26"
// "03": chat port, room number, name, member counts and lock. The answer is
// built into 512 bytes; `cut` (optional) is set when it had to be cut to 511.
std::string BuildRoom(const char* chatPort, const char* roomId, const char* name,
                      const char* curUser, const char* maxUser, bool locked, bool* cut = nullptr);
std::string BuildJoin(int roomNo, const char* addr, const char* chatPort);        // "43"
std::string BuildRegister(const char* trip, const char* name, const char* chatPort);  // "22"
std::string BuildAddress(const char* addr, const char* port);                     // "24"
std::string BuildAnnounce(const char* trip, const char* addr, const char* chatPort,
                          const char* name);                                      // "27"
std::string BuildPresence(const char* trip, const char* addr, const char* chatPort,
                          const char* name);                                      // "35"
