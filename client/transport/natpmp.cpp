/*
 * Builds and parses NAT-PMP request and answer bytes, with no I/O of its own. The map-answer parse
 * checks the request's opcode, checks the answer against it, and, unless the answer is the 8-byte
 * short form, also checks its internal port. Callers send what the builders write and classify
 * each reply as Invalid, Refused or Done.
 */
#include "transport/natpmp.h"

#include <cstring>

#include "transport/addrclass.h"
#include "transport/netbytes.h"

namespace natpmp {
namespace {

using netbytes::Get16;
using netbytes::Get32;
using netbytes::Put16;
using netbytes::Put32;

// The common start of every answer: version, opcode 128 + `op`, and the
// result code. A refusal may stop after the epoch (8 bytes).
bool AnswerHead(const std::uint8_t* data, size_t len, size_t fullSize, unsigned op, unsigned* result) {
    if (!data || (len != fullSize && len != kShortAnswerSize)) return false;
    // An answer's opcode is the request's plus 128: a TCP mapping request (2) is answered with
    // 130.
    if (data[0] != kVersion || data[1] != 0x80 + op) return false;
    *result = Get16(data + 2);
    // The short form is only a refusal's.
    return len == fullSize || *result != kSuccess;
}

}  // namespace

void BuildAddressRequest(std::uint8_t* out) {
    out[0] = kVersion;
    out[1] = kOpAddress;
}

void BuildMapRequest(const MapRequest& r, std::uint8_t* out) {
    // The memset also zeroes bytes 2 and 3, which no field sets.
    std::memset(out, 0, kMapRequestSize);
    out[0] = kVersion;
    out[1] = (std::uint8_t)r.opcode;
    Put16(out + 4, r.internalPort);
    Put16(out + 6, r.suggestedPort);
    Put32(out + 8, r.lifetime);
}

AddressAnswer ParseAddressAnswer(const std::uint8_t* data, size_t len) {
    AddressAnswer a;
    unsigned result = 0;
    if (!AnswerHead(data, len, kAddressAnswerSize, kOpAddress, &result)) return a;
    a.result = result;
    a.epoch = Get32(data + 4);
    if (result != kSuccess) {
        a.kind = AnswerKind::Refused;
        return a;
    }
    std::uint32_t ext;
    // Copied raw rather than with Get32, so externalAddr stays in network order.
    std::memcpy(&ext, data + 8, 4);
    if (IsImpossibleExternal(ext)) return a;
    a.externalAddr = ext;
    a.kind = AnswerKind::Done;
    return a;
}

MapAnswer ParseMapAnswer(const MapRequest& request, const std::uint8_t* data, size_t len) {
    MapAnswer a;
    unsigned result = 0;
    if (request.opcode != kOpMapUdp && request.opcode != kOpMapTcp) return a;
    if (!AnswerHead(data, len, kMapAnswerSize, request.opcode, &result)) return a;
    a.result = result;
    a.epoch = Get32(data + 4);
    // The 8-byte short form has no internal port, so only full answers are matched against the
    // request's port.
    if (len == kMapAnswerSize && Get16(data + 8) != request.internalPort) return a;
    if (result != kSuccess) {
        a.kind = AnswerKind::Refused;
        return a;
    }
    a.externalPort = Get16(data + 10);
    a.lifetime = Get32(data + 12);
    // A request with lifetime 0 deletes a mapping, so zeros in the answer are accepted for it.
    if (request.lifetime != 0 && (a.externalPort == 0 || a.lifetime == 0)) {
        a.externalPort = 0;
        a.lifetime = 0;
        return a;
    }
    a.kind = AnswerKind::Done;
    return a;
}

}  // namespace natpmp
