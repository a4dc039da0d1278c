// Packet framing, reassembly of each connection's byte stream, decryption and
// dispatch. The table of packet types is app/wiring.cpp's (SetPacketRoutes).
#include "transport/packet.h"

#include <openssl/blowfish.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bflanes.h"
#include "base/frontend.h"
#include "transport/chatconns.h"
#include "transport/connections.h"

// DispatchPacket calls this, when set, before it looks up the handler.
PacketTraceFn g_packetTrace = nullptr;

namespace {
// The table is kept by pointer, not copied, so it must stay valid for as long as packets are
// dispatched.
const PacketRoute* g_routes = nullptr;
int g_routeCount = 0;
}  // namespace

void SetPacketRoutes(const PacketRoute* routes, int count) {
    g_routes = routes;
    // A null table gives a count of 0, so FindHandler then finds nothing.
    g_routeCount = routes ? count : 0;
}

namespace {

// Four decimal digits at `p`; -1 when any of them is not a digit.
int FourDigits(const unsigned char* p) {
    // Only exactly four digits are accepted, with no sign or spaces; e.g. "0123" gives 123 and "12
    // 3" gives -1.
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

void PutFourDigits(unsigned char* p, int v) {
    // Only the lowest four decimal digits are written (12345 would give "2345"), so callers keep
    // values at or below PACKET_MAX.
    p[3] = (unsigned char)('0' + v % 10);
    p[2] = (unsigned char)('0' + v / 10 % 10);
    p[1] = (unsigned char)('0' + v / 100 % 10);
    p[0] = (unsigned char)('0' + v / 1000 % 10);
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------

int BuildPlainPacket(const char* type, int typeLen, const void* body, int bodyLen,
                     unsigned char* out) {
    return BuildPlainPacket(type, typeLen, body, bodyLen, nullptr, 0, out);
}

int BuildPlainPacket(const char* type, int typeLen, const void* head, int headLen,
                     const void* rest, int restLen, unsigned char* out) {
    // The bounds are checked by subtraction so that no sum can overflow; together they keep the
    // total at or below 12 + 1488 = 1500.
    if (typeLen < 0 || headLen < 0 || restLen < 0 || typeLen > PLAIN_PAYLOAD_MAX ||
        headLen > PLAIN_PAYLOAD_MAX - typeLen || restLen > PLAIN_PAYLOAD_MAX - typeLen - headLen)
        return -1;
    // E.g. type "12" with a 10-byte body gives 12 + 2 + 10 = 24, framed as "0024\n0\n0002\n12" and
    // then the body.
    const int total = PLAIN_HEADER + typeLen + headLen + restLen;
    PutFourDigits(out, total);
    out[4] = '\n';
    out[5] = '0';
    out[6] = '\n';
    PutFourDigits(out + 7, typeLen);
    out[11] = '\n';
    unsigned char* p = out + PLAIN_HEADER;
    // Each copy is guarded because a part may be null when its length is zero.
    if (typeLen) memcpy(p, type, (size_t)typeLen);
    if (headLen) memcpy(p + typeLen, head, (size_t)headLen);
    if (restLen) memcpy(p + typeLen + headLen, rest, (size_t)restLen);
    return total;
}

int BuildEncryptedPacket(const char* type, int typeLen, const void* body, int bodyLen,
                         const BF_KEY* schedule, unsigned char* out) {
    return BuildEncryptedPacket(type, typeLen, body, bodyLen, nullptr, 0, schedule, out);
}

int BuildEncryptedPacket(const char* type, int typeLen, const void* head, int headLen,
                         const void* rest, int restLen, const BF_KEY* schedule,
                         unsigned char* out) {
    if (typeLen < 0 || headLen < 0 || restLen < 0 || typeLen > ENC_PAYLOAD_MAX ||
        headLen > ENC_PAYLOAD_MAX - typeLen || restLen > ENC_PAYLOAD_MAX - typeLen - headLen)
        return -1;
    const int bodyLen = headLen + restLen;
    const int plainLen = ENC_INNER_HEADER + typeLen + bodyLen;
    // The plaintext is rounded up to whole Blowfish blocks; e.g. 9 + 2 + 10 = 21 gives 24 bytes
    // encrypted and a total of 31.
    const int encLen = (plainLen + 7) / 8 * 8;
    const int total = ENC_HEADER + encLen;
    PutFourDigits(out, total);
    out[4] = '\n';
    out[5] = '1';
    out[6] = '\n';
    // The plaintext is laid out in place and encrypted there.
    unsigned char* p = out + ENC_HEADER;
    PutFourDigits(p, typeLen);
    PutFourDigits(p + 4, bodyLen);
    p[8] = '\n';
    if (typeLen) memcpy(p + ENC_INNER_HEADER, type, (size_t)typeLen);
    if (headLen) memcpy(p + ENC_INNER_HEADER + typeLen, head, (size_t)headLen);
    if (restLen) memcpy(p + ENC_INNER_HEADER + typeLen + headLen, rest, (size_t)restLen);
    // The zero padding is encrypted with the rest; a receiver uses the inner body length and
    // ignores the padding.
    memset(p + plainLen, 0, (size_t)(encLen - plainLen));
    if (schedule) {
        // Each packet starts from a fresh zero IV, so every packet decrypts on its own, whatever
        // the order of arrival.
        unsigned char iv[8] = {0};
        BF_cbc_encrypt(p, p, encLen, schedule, iv, BF_ENCRYPT);
    }
    return total;
}

void EncryptPackets(const BF_KEY* schedule, unsigned char* const* pkts, const int* lens, int count) {
    // Packets are encrypted in groups of 64 from just past their 7-byte outer header, which stays
    // plain; each part's length is a multiple of 8 because BuildEncryptedPacket padded it.
    enum { kGroup = 64 };
    unsigned char* parts[kGroup];
    int partLens[kGroup];
    for (int at = 0; at < count; at += kGroup) {
        const int n = count - at < kGroup ? count - at : kGroup;
        for (int i = 0; i < n; ++i) {
            parts[i] = pkts[at + i] + ENC_HEADER;
            partLens[i] = lens[at + i] - ENC_HEADER;
        }
        BfCbcEncryptEach(schedule, parts, partLens, n);
    }
}

int SendPlainPacket(plat::Socket s, const char* type, const void* body, int bodyLen) {
    unsigned char pkt[PACKET_MAX];
    // The type is taken up to its NUL.
    const int total = BuildPlainPacket(type, (int)strlen(type), body, bodyLen, pkt);
    if (total < 0) return -1;
    return plat::Send(s, pkt, total);
}

int SendEncryptedPacket(plat::Socket s, const char* type, const void* body, int bodyLen) {
    // The key belongs to the chat connection entry of this socket; with no entry or no key yet,
    // nothing is sent.
    const CULNode* node = FindCUL(s);
    if (!node || !node->hasSchedule) return -1;
    unsigned char pkt[PACKET_MAX];
    const int total =
        BuildEncryptedPacket(type, (int)strlen(type), body, bodyLen, &node->schedule, pkt);
    if (total < 0) return -1;
    return plat::Send(s, pkt, total);
}

// ---------------------------------------------------------------------------
// Parsing one packet
// ---------------------------------------------------------------------------

int OpenPacket(const unsigned char* pkt, int len, const BF_KEY* schedule, unsigned char* work,
               PacketView* view) {
    // ENC_HEADER is the smaller minimum of the two forms; plain packets are checked against their
    // own header further down.
    if (len < ENC_HEADER || len > PACKET_MAX) return -1;
    const int total = FourDigits(pkt);
    // The declared total must equal the bytes handed in exactly.
    if (total != len) return -1;
    // Any byte at offset 5 other than '1' is treated as the plain form.
    view->encrypted = pkt[5] == '1';
    if (view->encrypted) {
        const int encLen = len - ENC_HEADER;
        // A sender pads to whole blocks, and the inner header needs 9 bytes.
        if (encLen < 16 || encLen % 8 != 0) return -1;
        // An encrypted packet without a key is neither decrypted nor viewed; the caller decides
        // what to do with it.
        if (!schedule) return 0;
        BfCbcDecrypt(schedule, pkt + ENC_HEADER, work, encLen);
        const int typeLen = FourDigits(work);
        const int bodyLen = FourDigits(work + 4);
        // The lengths must fit in the decrypted bytes after the inner header; e.g. with 24
        // encrypted bytes, type and body together may take at most 15.
        if (typeLen < 0 || bodyLen < 0 || typeLen + bodyLen > encLen - ENC_INNER_HEADER)
            return -1;
        view->type = work + ENC_INNER_HEADER;
        view->typeLen = typeLen;
        view->body = work + ENC_INNER_HEADER + typeLen;
        view->bodyLen = bodyLen;
        return 1;
    }
    if (len < PLAIN_HEADER) return -1;
    const int typeLen = FourDigits(pkt + 7);
    if (typeLen < 0 || typeLen > len - PLAIN_HEADER) return -1;
    view->type = pkt + PLAIN_HEADER;
    view->typeLen = typeLen;
    view->body = pkt + PLAIN_HEADER + typeLen;
    // The plain form has no body length field: the body is everything after the type, up to `len`.
    view->bodyLen = len - PLAIN_HEADER - typeLen;
    return 1;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

static PacketHandler FindHandler(PacketPort port, const unsigned char* type, int typeLen) {
    for (int i = 0; i < g_routeCount; ++i) {
        const PacketRoute& r = g_routes[i];
        // Rows of the other port and rows without a handler are skipped; among duplicate types,
        // the first row wins.
        if (r.port != port || !r.handler) continue;
        if ((int)strlen(r.type) == typeLen && memcmp(r.type, type, (size_t)typeLen) == 0)
            return r.handler;
    }
    return nullptr;
}

PacketHandler FindPacketHandler(PacketPort port, const char* type) {
    return FindHandler(port, (const unsigned char*)type, (int)strlen(type));
}

FeedResult DispatchPacket(PacketPort port, plat::Socket s, const unsigned char* pkt, int len) {
    unsigned char work[PACKET_MAX];
    PacketView view;
    const BF_KEY* schedule = nullptr;
    // The offset-5 marker is read only when it exists, and the connection list is searched only
    // for encrypted packets.
    if (len > 5 && pkt[5] == '1') {
        // The key of the connection that has this socket (file connections
        // have none unless a chat connection shares the socket).
        const CULNode* node = FindCUL(s);
        if (node && node->hasSchedule) schedule = &node->schedule;
    }
    const int r = OpenPacket(pkt, len, schedule, work, &view);
    if (r < 0) return FEED_BAD;
    // An encrypted packet on a connection that has no key yet is reported and dropped, but the
    // connection stays open.
    if (r == 0) {
        Msg("エラー発生：SearchDESscheduleFromSocket()が失敗しました。\n"
            "ソケットからDESスケジュールを取得できません。",
            "エラー", QMB_ICONWARNING);
        return FEED_OK;
    }

    // NUL-terminated copies of type and body for the handler.
    char type[PACKET_MAX + 1];
    // typeLen is at most PACKET_MAX, so the copy and its NUL fit in `type`.
    memcpy(type, view.type, (size_t)view.typeLen);
    type[view.typeLen] = '\0';
    // The body is copied to the heap; if the allocation fails, the packet is dropped without a
    // word.
    char* body = (char*)malloc((size_t)view.bodyLen + 1);
    if (!body) return FEED_OK;
    if (view.bodyLen) memcpy(body, view.body, (size_t)view.bodyLen);
    body[view.bodyLen] = '\0';

    if (g_packetTrace) g_packetTrace(port, s, view.encrypted, type, view.typeLen, body, view.bodyLen);
    bool gone = false;
    if (PacketHandler h = FindHandler(port, view.type, view.typeLen)) gone = h(body, view.bodyLen, s);
    free(body);
    // A handler's true becomes FEED_GONE, so the reassembly touches nothing more of this
    // connection.
    return gone ? FEED_GONE : FEED_OK;
}

// ---------------------------------------------------------------------------
// Reassembly
// ---------------------------------------------------------------------------

void ResetRecvState(RecvState* st) {
    st->lenPending = true;
    memset(st->recvBuf, 0, sizeof st->recvBuf);
    st->recvHeld = 0;
    st->recvNeed = 0;
}

int SplitPackets(const unsigned char* data, int n, PacketSink sink, void* ctx, FeedResult* result) {
    int at = 0;
    *result = FEED_OK;
    // Four bytes are needed before the length field can be read.
    while (n - at >= 4) {
        const int need = FourDigits(data + at);
        // A length below the smaller header or above PACKET_MAX means the stream has lost its
        // framing.
        if (need < ENC_HEADER || need > PACKET_MAX) {
            *result = FEED_BAD;  // the stream is not packets any more
            return at;
        }
        // A partial packet ends the walk with FEED_OK; the bytes from `at` on are kept for the
        // next receive.
        if (n - at < need) break;  // wait for the rest
        const FeedResult r = sink(ctx, data + at, need);
        // The position advances before the result is checked, so the count returned includes the
        // packet that stopped the walk.
        at += need;
        if (r != FEED_OK) {
            *result = r;
            return at;
        }
    }
    return at;
}

namespace {

// The chat side's sink wrapper: the packet is copied out of the connection's
// buffer before its handler runs, since the handler may end the connection
// and free that buffer.
struct CopyingSink {
    PacketSink sink;
    void* ctx;
};

// This sink never stops the walk, so a pass with it only finds where the framing ends.
FeedResult CountOnly(void*, const unsigned char*, int) { return FEED_OK; }

FeedResult CopyThenSink(void* ctx, const unsigned char* pkt, int len) {
    const CopyingSink* c = (const CopyingSink*)ctx;
    unsigned char copy[PACKET_MAX];
    // len is at most PACKET_MAX, as SplitPackets has already checked.
    memcpy(copy, pkt, (size_t)len);
    return c->sink(c->ctx, copy, len);
}

}  // namespace

FeedResult FeedReceived(RecvState* st, const unsigned char* bytes, int n, PacketSink sink,
                        void* ctx) {
    // A count of zero or less leaves the state untouched.
    if (n <= 0) return FEED_OK;
    // The free space is checked by subtraction, so a large `n` cannot overflow the sum.
    if (st->recvHeld < 0 || st->recvHeld > RECV_BUF_SIZE || n > RECV_BUF_SIZE - st->recvHeld) {
        // The stream is no longer aligned to packets: the connection is closed.
        printf("Error Buffer overrun.\n");
        fflush(stdout);
        st->recvHeld = 0;
        st->recvNeed = 0;
        st->lenPending = true;
        return FEED_BAD;
    }
    memcpy(st->recvBuf + st->recvHeld, bytes, (size_t)n);
    st->recvHeld += n;

    // The whole packets leave the buffer before any handler runs (a handler
    // may end the connection and free this state); each is handed on from a
    // copy of its own.
    unsigned char held[RECV_BUF_SIZE];
    const int heldLen = st->recvHeld;
    // Dispatch reads from this stack copy, because a handler may free `st` and its buffer.
    memcpy(held, st->recvBuf, (size_t)heldLen);
    FeedResult r = FEED_OK;
    CopyingSink c{nullptr, nullptr};
    // A first walk that hands nothing on finds where the whole packets end.
    const int whole = SplitPackets(held, heldLen, CountOnly, &c, &r);
    const bool bad = r == FEED_BAD;
    const int rest = heldLen - whole;
    // Only the trailing partial packet stays in the buffer; e.g. with 30 bytes held and one
    // 24-byte packet, 6 bytes move to the front and the rest is zeroed.
    memmove(st->recvBuf, st->recvBuf + whole, (size_t)rest);
    memset(st->recvBuf + rest, 0, (size_t)whole);
    st->recvHeld = rest;
    // recvNeed takes the leftover's declared length once its four length bytes are there, and is
    // -1 when those bytes are not digits.
    st->recvNeed = rest >= 4 ? FourDigits(st->recvBuf) : 0;
    // The state is final before any handler runs, so a handler that returns normally leaves it
    // consistent.
    st->lenPending = rest < 4;
    c = CopyingSink{sink, ctx};
    // Only the bytes up to `whole` are dispatched, so a bad tail never reaches a handler.
    SplitPackets(held, whole, CopyThenSink, &c, &r);
    // After FEED_GONE, `st` may already be freed and is not touched again.
    if (r != FEED_OK) return r;
    if (bad) {
        // What follows the whole packets is not a packet: the connection ends.
        st->recvHeld = 0;
        st->recvNeed = 0;
        st->lenPending = true;
        return FEED_BAD;
    }
    return FEED_OK;
}

// ---------------------------------------------------------------------------
// Receiving on a socket
// ---------------------------------------------------------------------------

namespace {

struct SinkContext {
    plat::Socket sock;
    RecvState* state;
};

FeedResult ChatSink(void* ctx, const unsigned char* pkt, int len) {
    SinkContext* c = (SinkContext*)ctx;
    const FeedResult r = DispatchPacket(PORT_CHAT, c->sock, pkt, len);
    if (r != FEED_OK) return r;
    // A handler that did not say so may still have ended the connection.
    CULNode* node = FindCUL(c->sock);
    // The entry must still exist and still own this receive state; otherwise the walk stops as if
    // the handler had said so.
    if (!node || &node->recv != c->state) return FEED_GONE;
    return FEED_OK;
}

}  // namespace

int ReceivePacketBytes(plat::Socket s, unsigned char* buf) {
    const int n = plat::Recv(s, buf, RECV_READ_MAX);
    // Nonzero results are 1..RECV_READ_MAX bytes, ready for FeedReceived.
    if (n > 0) return n;
    const int err = plat::SockError();
    // A would-block error means nothing was waiting and is not treated as an end of the
    // connection.
    if (n < 0 && err == plat::ERR_WOULDBLOCK) return -1;
    if (n == 0)
        printf("Error? recv() %d disconnection\n", err);
    else
        printf("Error recv() %d Socket Error\n", err);
    fflush(stdout);
    // An orderly end (n == 0) and every other error both give 0, after a line on the standard
    // output.
    return 0;
}

void OnChatRead(plat::Socket s) {
    unsigned char buf[RECV_READ_MAX];
    const int n = ReceivePacketBytes(s, buf);
    // An end or error of a chat connection is followed by its close event.
    if (n <= 0) return;
    CULNode* node = FindCUL(s);
    if (!node) return;
    SinkContext ctx{s, &node->recv};
    // FEED_GONE needs nothing more here, since the connection has already gone; only FEED_BAD
    // closes it.
    if (FeedReceived(&node->recv, buf, n, ChatSink, &ctx) == FEED_BAD) CloseChatConnection(s);
}
