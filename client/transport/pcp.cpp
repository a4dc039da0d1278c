#include "transport/pcp.h"

#include <cstring>

#include "transport/addrclass.h"
#include "transport/netbytes.h"

namespace pcp {
namespace {

using netbytes::Get16;
using netbytes::Get32;
using netbytes::Put16;
using netbytes::Put32;

// An IPv4 address (network order) as the IPv4-mapped IPv6 address ::ffff:a.b.c.d.
void PutMapped(std::uint8_t* p, std::uint32_t addr) {
    std::memset(p, 0, 16);
    p[10] = p[11] = 0xFF;
    std::memcpy(p + 12, &addr, 4);
}
// True when the 16 bytes are an IPv4-mapped address; its IPv4 part in `addr`.
bool GetMapped(const std::uint8_t* p, std::uint32_t* addr) {
    for (int i = 0; i < 10; ++i)
        if (p[i] != 0) return false;
    if (p[10] != 0xFF || p[11] != 0xFF) return false;
    std::memcpy(addr, p + 12, 4);
    return true;
}

}  // namespace

void BuildMapRequest(const MapRequest& r, std::uint8_t* out) {
    std::memset(out, 0, kRequestSize);
    out[0] = kVersion;
    out[1] = kOpMap;  // R bit 0: a request
    Put32(out + 4, r.lifetime);
    PutMapped(out + 8, r.clientAddr);
    std::uint8_t* m = out + kHeaderSize;
    std::memcpy(m, r.nonce, kNonceSize);
    m[12] = (std::uint8_t)r.protocol;
    Put16(m + 16, r.internalPort);
    Put16(m + 18, r.suggestedPort);
    PutMapped(m + 20, 0);  // any external address
}

MapAnswer ParseMapAnswer(const MapRequest& request, const std::uint8_t* data, size_t len) {
    MapAnswer a;
    if (!data || len < 4) return a;
    // The older protocol's answer to a version it does not know: version 0,
    // opcode 128 + ours, result "unsupported version", 8 bytes.
    if (len == 8 && data[0] == 0 && data[1] == 0x80 + kOpMap && Get16(data + 2) == kUnsuppVersion) {
        a.kind = AnswerKind::OldVersion;
        a.result = kUnsuppVersion;
        return a;
    }
    if (data[1] != (0x80 | kOpMap)) return a;
    // A server of another version answers "unsupported version" with the
    // version it speaks, possibly with the header alone.
    if ((len == kHeaderSize || len == kAnswerSize) && data[3] == kUnsuppVersion && data[0] != kVersion) {
        a.kind = AnswerKind::OldVersion;
        a.result = kUnsuppVersion;
        return a;
    }
    if (len != kAnswerSize || data[0] != kVersion) return a;
    const std::uint8_t* m = data + kHeaderSize;
    if (std::memcmp(m, request.nonce, kNonceSize) != 0) return a;
    if (m[12] != request.protocol || Get16(m + 16) != request.internalPort) return a;
    a.result = data[3];
    a.lifetime = Get32(data + 4);
    a.epoch = Get32(data + 8);
    if (a.result != kSuccess) {
        a.kind = AnswerKind::Refused;
        return a;
    }
    a.externalPort = Get16(m + 18);
    if (request.lifetime == 0) {  // a deletion: nothing more to believe
        a.kind = AnswerKind::Mapped;
        return a;
    }
    std::uint32_t ext = 0;
    if (!GetMapped(m + 20, &ext) || IsImpossibleExternal(ext)) return a;
    if (a.externalPort == 0 || a.lifetime == 0) return a;
    a.externalAddr = ext;
    a.kind = AnswerKind::Mapped;
    return a;
}

}  // namespace pcp
