#include "common/datagram.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/sjis.h"

namespace {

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
    size_t n = sjis::CutLength(src, len, size - 1);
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

bool NextFieldOrReport(DatagramReader& r, char* out, size_t size, const char* tag, int n,
                       MissingFieldReport report, const char* file, int line) {
    if (r.Next(out, size)) return true;
    char msg[80];
    std::snprintf(msg, sizeof msg, "%s %d", tag, n);
    if (report) report(file, line, msg);
    return false;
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

// ---------------------------------------------------------------------------
// Parsers: one layout per kind, read by one function
// ---------------------------------------------------------------------------

namespace {

// One step of a layout: the next field of the datagram into a buffer of the
// parsed struct, cut to the buffer's width.
//
// A step without delimiters reads no field: it copies raw bytes from where
// the previous field started, as many as the number in the field at
// `countAt` says, no more than there are and no more than the buffer holds
// ("03" keeps its name, count and mark that way).
struct FieldStep {
    size_t at;           // offset of the buffer in the parsed struct
    size_t size;         // size of the buffer, terminator included
    const char* delims;  // what ends the field; nullptr for a raw copy
    size_t countAt;      // raw copy: offset of the field holding the length
};

struct Layout {
    const char* kind;
    const FieldStep* steps;
    size_t count;
};

#define DG_FIELD(Struct, member) \
    { offsetof(Struct, member), sizeof(((Struct*)nullptr)->member), "\n", 0 }
#define DG_FIELD_CUT(Struct, member, delims) \
    { offsetof(Struct, member), sizeof(((Struct*)nullptr)->member), delims, 0 }
#define DG_RAW(Struct, member, countMember) \
    { offsetof(Struct, member), sizeof(((Struct*)nullptr)->member), nullptr, \
      offsetof(Struct, countMember) }
#define DG_LAYOUT(kind, steps) \
    { kind, steps, sizeof steps / sizeof steps[0] }

const FieldStep kRoomSteps[] = {
    DG_FIELD(DgRoom, port),
    DG_FIELD(DgRoom, roomId),
    DG_FIELD(DgRoom, textLen),
    DG_FIELD(DgRoom, name),
    DG_RAW(DgRoom, block, textLen),
    DG_FIELD_CUT(DgRoom, curUser, "/\n"),  // "cur/max": the count ends at "/"
    DG_FIELD(DgRoom, maxUser),
    DG_FIELD(DgRoom, mark),
};
const FieldStep kJoinSteps[] = {
    DG_FIELD(DgJoin, roomId),
    DG_FIELD(DgJoin, addr),
    DG_FIELD(DgJoin, port),
};
const FieldStep kRegisterSteps[] = {
    DG_FIELD(DgRegister, trip),
    DG_FIELD(DgRegister, name),
    DG_FIELD(DgRegister, tcpPort),
};
const FieldStep kAddressSteps[] = {
    DG_FIELD(DgAddress, addr),
    DG_FIELD(DgAddress, port),
};
const FieldStep kAnnounceSteps[] = {
    DG_FIELD(DgAnnounce, trip),
    DG_FIELD(DgAnnounce, addr),
    DG_FIELD(DgAnnounce, tcpPort),
    DG_FIELD(DgAnnounce, name),
};
const FieldStep kPresenceSteps[] = {
    DG_FIELD(DgPresence, trip),
    DG_FIELD(DgPresence, addr),
    DG_FIELD(DgPresence, port),
    DG_FIELD(DgPresence, name),
};

const Layout kRoomLayout = DG_LAYOUT(DG_ROOM, kRoomSteps);
const Layout kJoinLayout = DG_LAYOUT(DG_JOIN, kJoinSteps);
const Layout kRegisterLayout = DG_LAYOUT(DG_REGISTER, kRegisterSteps);
const Layout kAddressLayout = DG_LAYOUT(DG_ADDRESS, kAddressSteps);
const Layout kAnnounceLayout = DG_LAYOUT(DG_ANNOUNCE, kAnnounceSteps);
const Layout kPresenceLayout = DG_LAYOUT(DG_PRESENCE, kPresenceSteps);

// Fills the struct at `out` from a datagram of the layout's kind. False when
// the kind differs or a field is missing; the fields read until then are
// filled.
bool ParseLayout(const Layout& layout, const char* data, size_t len, void* out) {
    if (!IsKind(data, len, layout.kind)) return false;
    char* base = static_cast<char*>(out);
    DatagramReader r(data, len);
    const char* f;
    size_t n;
    r.Next(&f, &n);  // the kind
    for (size_t i = 0; i < layout.count; ++i) {
        const FieldStep& st = layout.steps[i];
        char* dst = base + st.at;
        if (st.delims) {
            if (!r.Next(&f, &n, st.delims)) return false;
            CopyField(dst, st.size, f, n);
            continue;
        }
        long want = strtol(base + st.countAt, nullptr, 10);
        size_t avail = r.Size() - (size_t)(f - data);
        size_t take = want > 0 ? (size_t)want : 0;
        if (take > avail) take = avail;
        if (take > st.size - 1) take = st.size - 1;
        memcpy(dst, f, take);
        dst[take] = '\0';
    }
    return true;
}

}  // namespace

bool ParseRoom(const char* data, size_t len, DgRoom* out) {
    return ParseLayout(kRoomLayout, data, len, out);
}
bool ParseJoin(const char* data, size_t len, DgJoin* out) {
    return ParseLayout(kJoinLayout, data, len, out);
}
bool ParseRegister(const char* data, size_t len, DgRegister* out) {
    return ParseLayout(kRegisterLayout, data, len, out);
}
bool ParseAddress(const char* data, size_t len, DgAddress* out) {
    return ParseLayout(kAddressLayout, data, len, out);
}
bool ParseAnnounce(const char* data, size_t len, DgAnnounce* out) {
    return ParseLayout(kAnnounceLayout, data, len, out);
}
bool ParsePresence(const char* data, size_t len, DgPresence* out) {
    return ParseLayout(kPresenceLayout, data, len, out);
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
