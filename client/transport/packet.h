// Packets on TCP connections: the plain and encrypted framing, the per-
// connection reassembly of the byte stream, and the dispatch of each packet
// to its handler.
//
// Plain:     "%04d\n0\n" total, "%04d\n" type length, type, body.
// Encrypted: "%04d\n1\n" total, then Blowfish-CBC (zero IV per packet) of
//            "%04d%04d\n" (type length, body length), type, body, zero-padded
//            to a multiple of 8.
// A packet is at most 1500 bytes on the wire.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transport/connections.h"  // RecvState

enum {
    PACKET_MAX = 1500,      // bytes on the wire
    PLAIN_HEADER = 12,      // "%04d\n0\n%04d\n"
    ENC_HEADER = 7,         // "%04d\n1\n"
    ENC_INNER_HEADER = 9,   // "%04d%04d\n"
    RECV_READ_MAX = 1499,   // bytes taken by one receive
    PLAIN_PAYLOAD_MAX = PACKET_MAX - PLAIN_HEADER,              // 1488
    ENC_PAYLOAD_MAX = 1488 - ENC_INNER_HEADER,                  // 1479
};

// Build a packet into `out` (PACKET_MAX bytes). Return the total length, or -1
// when type and body do not fit.
int BuildPlainPacket(const char* type, int typeLen, const void* body, int bodyLen,
                     unsigned char* out);
int BuildEncryptedPacket(const char* type, int typeLen, const void* body, int bodyLen,
                         const BF_KEY* schedule, unsigned char* out);
// The same with the body in two parts, `head` then `rest`, laid out in `out`
// without a copy of the whole body first (the file data after its "19" line).
// With `schedule` nullptr the encrypted packet's plaintext is laid out and
// left for EncryptPackets.
int BuildPlainPacket(const char* type, int typeLen, const void* head, int headLen,
                     const void* rest, int restLen, unsigned char* out);
int BuildEncryptedPacket(const char* type, int typeLen, const void* head, int headLen,
                         const void* rest, int restLen, const BF_KEY* schedule,
                         unsigned char* out);
// Encrypts `count` packets laid out by BuildEncryptedPacket without a key
// (`pkts[i]`, `lens[i]` its total length) in place, several side by side:
// the same bytes as building each with the key.
void EncryptPackets(const BF_KEY* schedule, unsigned char* const* pkts, const int* lens, int count);

// Build and send a packet with one send call. Return the send result (-1 with
// plat::SockError() on failure; also -1 when the packet does not fit, or, for
// the encrypted form, when the connection has no key yet). The caller reports
// a failure in its own words.
int SendPlainPacket(plat::Socket s, const char* type, const void* body, int bodyLen);
int SendEncryptedPacket(plat::Socket s, const char* type, const void* body, int bodyLen);

// Entered on EV_READ of a chat connection.
void OnChatRead(plat::Socket s);
// Receives up to RECV_READ_MAX bytes from `s` (a connection in event mode).
// Returns the count, or 0 after reporting an end or error of the connection
// on the standard output, or -1 when nothing was waiting.
int ReceivePacketBytes(plat::Socket s, unsigned char* buf);

// ---------------------------------------------------------------------------
// Dispatch table
// ---------------------------------------------------------------------------

// A packet handler: `body` is a NUL-terminated copy of the `bodyLen` body bytes
// (valid during the call). Returns true when the connection and its entry are
// gone (the reassembly then stops at once), else false.
using PacketHandler = bool (*)(const char* body, int bodyLen, plat::Socket sock);

enum PacketPort { PORT_CHAT = 1, PORT_FILE = 2 };

struct PacketRoute {
    PacketPort port;
    const char* type;
    PacketHandler handler;
};

// Every packet type the client handles, with its handler, in one table that
// start-up installs (app/wiring.cpp holds it). A type not listed for its port
// is dropped silently.
void SetPacketRoutes(const PacketRoute* routes, int count);

// The handler of `type` (whole-string match) on `port`, or nullptr.
PacketHandler FindPacketHandler(PacketPort port, const char* type);

// ---------------------------------------------------------------------------
// Reassembly (the part of OnChatRead / OnFileRead after the receive)
// ---------------------------------------------------------------------------

enum FeedResult {
    FEED_OK = 0,       // all complete packets dispatched; the rest is held
    FEED_GONE = 1,     // a handler ended the connection; the state is gone
    FEED_BAD = 2,      // malformed packet or buffer overrun: close the connection
};

// What the reassembly does with one complete packet (`len` bytes, the length
// field already checked to be four digits in 12..1500 / 7..1500). Returns
// FEED_OK, FEED_GONE, or FEED_BAD when the packet's inner lengths do not fit.
using PacketSink = FeedResult (*)(void* ctx, const unsigned char* pkt, int len);

// The one framing of the packet stream: hands every whole packet at the start
// of `data` (`n` bytes) to `sink`, in order, and returns the bytes they took;
// what follows is the start of a packet still to come. `*result` is FEED_OK,
// what the sink returned when it stopped the walk, or FEED_BAD when a length
// field is not four digits within 7..1500 (the bytes before it are taken).
// The chat connections use it through FeedReceived; the receiving worker
// calls it on its own large buffer.
int SplitPackets(const unsigned char* data, int n, PacketSink sink, void* ctx, FeedResult* result);

// Appends `n` received bytes to `st` and hands every complete packet to
// `sink`. Never reads or writes outside `st` and `bytes`.
FeedResult FeedReceived(RecvState* st, const unsigned char* bytes, int n, PacketSink sink,
                        void* ctx);

// Parses one packet of `len` bytes from connection `s` and calls its handler
// on `port`. Encrypted packets are decrypted with the connection's key.
FeedResult DispatchPacket(PacketPort port, plat::Socket s, const unsigned char* pkt, int len);

// Resets a receive state to that of a new entry.
void ResetRecvState(RecvState* st);

// The parts of one packet.
struct PacketView {
    bool encrypted;
    const unsigned char* type;
    int typeLen;
    const unsigned char* body;
    int bodyLen;
};

// Checks and opens one whole packet of `len` bytes. An encrypted packet is
// decrypted with `schedule` into `work` (PACKET_MAX bytes) and the view points
// there; a plain one is viewed in place. Returns 1 when opened, 0 when it is
// encrypted and `schedule` is null, -1 when it is malformed (length field not
// `len`, below its header, ciphertext not whole blocks, or inner lengths that
// do not fit).
int OpenPacket(const unsigned char* pkt, int len, const BF_KEY* schedule, unsigned char* work,
               PacketView* view);

// Debugging tap: when set, called with every packet about to be dispatched
// (before the handler lookup), whether or not a handler exists.
using PacketTraceFn = void (*)(PacketPort port, plat::Socket s, bool encrypted,
                               const char* type, int typeLen, const char* body, int bodyLen);
extern PacketTraceFn g_packetTrace;
