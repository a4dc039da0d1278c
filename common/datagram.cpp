#include "common/datagram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Lead byte of a Shift-JIS double-byte character.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsKind(const char* data, size_t len, const char* kind) {
    char k[3];
    return DatagramKind(data, len, k) && strcmp(k, kind) == 0;
}

// snprintf into a buffer of `cap` bytes; the result cut to cap-1 like the
// fixed buffers the datagrams are built in. `cut` tells whether it was cut.
template <typename... A>
std::string Format(size_t cap, bool* cut, const char* fmt, A... args) {
    std::string out(cap, '\0');
    int n = snprintf(&out[0], cap, fmt, args...);
    if (n < 0) n = 0;
    if (cut) *cut = (size_t)n >= cap;
    out.resize((size_t)n < cap ? (size_t)n : cap - 1);
    return out;
}

const char* Safe(const char* s) { return s ? s : ""; }

}  // namespace

size_t CopyField(char* dst, size_t size, const char* src, size_t len) {
    if (!dst || size == 0) return 0;
    size_t room = size - 1;
    size_t n = 0;
    while (n < len && n < room) {
        if (IsLeadByte((unsigned char)src[n])) {
            if (n + 1 >= len) {  // a lone lead byte at the end of the field
                ++n;
                break;
            }
            if (n + 2 > room) break;  // the pair does not fit whole
            n += 2;
        } else {
            ++n;
        }
    }
    if (n > room) n = room;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

DatagramReader::DatagramReader(const char* data, size_t len) : data_(data), len_(0) {
    const void* z = data ? memchr(data, '\0', len) : nullptr;
    len_ = data ? (z ? (size_t)((const char*)z - data) : len) : 0;
}

bool DatagramReader::Next(const char** field, size_t* len, const char* delims) {
    while (pos_ < len_ && strchr(delims, data_[pos_])) ++pos_;
    if (pos_ >= len_) return false;
    size_t start = pos_;
    while (pos_ < len_ && !strchr(delims, data_[pos_])) ++pos_;
    *field = data_ + start;
    *len = pos_ - start;
    if (pos_ < len_) ++pos_;  // the delimiter that ended the field
    return true;
}

bool DatagramReader::Next(char* out, size_t size, const char* delims) {
    const char* f;
    size_t n;
    if (!Next(&f, &n, delims)) return false;
    CopyField(out, size, f, n);
    return true;
}

bool DatagramKind(const char* data, size_t len, char kind[3]) {
    DatagramReader r(data, len);
    const char* f;
    size_t n;
    kind[0] = '\0';
    if (!r.Next(&f, &n)) return false;
    if (n != 2) return false;
    kind[0] = f[0];
    kind[1] = f[1];
    kind[2] = '\0';
    return true;
}

bool ParseRoom(const char* data, size_t len, DgRoom* out) {
    if (!IsKind(data, len, DG_ROOM)) return false;
    DatagramReader r(data, len);
    char kind[3];
    r.Next(kind, sizeof kind);
    if (!r.Next(out->port, sizeof out->port)) return false;
    if (!r.Next(out->roomId, sizeof out->roomId)) return false;
    if (!r.Next(out->textLen, sizeof out->textLen)) return false;
    // The name: remember where it starts for the raw block.
    const char* f;
    size_t n;
    if (!r.Next(&f, &n)) return false;
    CopyField(out->name, sizeof out->name, f, n);
    {
        long want = strtol(out->textLen, nullptr, 10);
        size_t avail = r.Size() - (size_t)(f - data);
        size_t take = want > 0 ? (size_t)want : 0;
        if (take > avail) take = avail;
        if (take > kRoomBlockMax) take = kRoomBlockMax;
        memcpy(out->block, f, take);
        out->block[take] = '\0';
    }
    if (!r.Next(out->curUser, sizeof out->curUser, "/\n")) return false;
    if (!r.Next(out->maxUser, sizeof out->maxUser)) return false;
    if (!r.Next(out->mark, sizeof out->mark)) return false;
    return true;
}

bool ParseJoin(const char* data, size_t len, DgJoin* out) {
    if (!IsKind(data, len, DG_JOIN)) return false;
    DatagramReader r(data, len);
    char kind[3];
    r.Next(kind, sizeof kind);
    return r.Next(out->roomId, sizeof out->roomId) && r.Next(out->addr, sizeof out->addr) &&
           r.Next(out->port, sizeof out->port);
}

bool ParseRegister(const char* data, size_t len, DgRegister* out) {
    if (!IsKind(data, len, DG_REGISTER)) return false;
    DatagramReader r(data, len);
    char kind[3];
    r.Next(kind, sizeof kind);
    return r.Next(out->trip, sizeof out->trip) && r.Next(out->name, sizeof out->name) &&
           r.Next(out->tcpPort, sizeof out->tcpPort);
}

bool ParseAddress(const char* data, size_t len, DgAddress* out) {
    if (!IsKind(data, len, DG_ADDRESS)) return false;
    DatagramReader r(data, len);
    char kind[3];
    r.Next(kind, sizeof kind);
    return r.Next(out->addr, sizeof out->addr) && r.Next(out->port, sizeof out->port);
}

bool ParseAnnounce(const char* data, size_t len, DgAnnounce* out) {
    if (!IsKind(data, len, DG_ANNOUNCE)) return false;
    DatagramReader r(data, len);
    char kind[3];
    r.Next(kind, sizeof kind);
    return r.Next(out->trip, sizeof out->trip) && r.Next(out->addr, sizeof out->addr) &&
           r.Next(out->tcpPort, sizeof out->tcpPort) && r.Next(out->name, sizeof out->name);
}

bool ParsePresence(const char* data, size_t len, DgPresence* out) {
    if (!IsKind(data, len, DG_PRESENCE)) return false;
    DatagramReader r(data, len);
    char kind[3];
    r.Next(kind, sizeof kind);
    return r.Next(out->trip, sizeof out->trip) && r.Next(out->addr, sizeof out->addr) &&
           r.Next(out->port, sizeof out->port) && r.Next(out->name, sizeof out->name);
}

std::string BuildSearch() { return DG_SEARCH; }
std::string BuildProbe() { return DG_PROBE; }
std::string BuildAlive() { return DG_ALIVE; }
std::string BuildListRequest() { return DG_LIST; }

std::string BuildRoom(const char* chatPort, const char* roomId, const char* name,
                      const char* curUser, const char* maxUser, bool locked, bool* cut) {
    std::string count = std::string(Safe(curUser)) + "/" + Safe(maxUser);
    const char* mark = locked ? "*" : "-";
    char textLen[16];
    snprintf(textLen, sizeof textLen, "%u",
             (unsigned)(strlen(Safe(name)) + count.size() + strlen(mark) + 2));
    return Format(512, cut, "%s\n%s\n%s\n%s\n%s\n%s\n%s", DG_ROOM, Safe(chatPort), Safe(roomId),
                  textLen, Safe(name), count.c_str(), mark);
}

std::string BuildJoin(int roomNo, const char* addr, const char* chatPort) {
    return Format(512, nullptr, "%s\n%d\n%s\n%s", DG_JOIN, roomNo, Safe(addr), Safe(chatPort));
}

std::string BuildRegister(const char* trip, const char* name, const char* chatPort) {
    return Format(512, nullptr, "%s\n%s\n%s\n%s\n", DG_REGISTER, Safe(trip), Safe(name),
                  Safe(chatPort));
}

std::string BuildAddress(const char* addr, const char* port) {
    return Format(256, nullptr, "%s\n%s\n%s\n", DG_ADDRESS, Safe(addr), Safe(port));
}

std::string BuildAnnounce(const char* trip, const char* addr, const char* chatPort,
                          const char* name) {
    return Format(512, nullptr, "%s\n%s\n%s\n%s\n%s\n", DG_ANNOUNCE, Safe(trip), Safe(addr),
                  Safe(chatPort), Safe(name));
}

std::string BuildPresence(const char* trip, const char* addr, const char* chatPort,
                          const char* name) {
    return Format(256, nullptr, "%s\n%s\n%s\n%s\n%s\n", DG_PRESENCE, Safe(trip), Safe(addr),
                  Safe(chatPort), Safe(name));
}
