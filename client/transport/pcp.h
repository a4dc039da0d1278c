// The Port Control Protocol's MAP request and its answer (RFC 6887), for
// IPv4 mappings: fixed-size messages built and read here, sent to and taken
// from the default gateway's port 5351 by the port mapping (portmap.cpp).
//
// A request is 60 bytes: the 24-byte common header (version 2, opcode MAP,
// the requested lifetime, our own address as an IPv4-mapped IPv6 address)
// and the 36-byte MAP data (a 12-byte nonce, the protocol, our internal port,
// the suggested external port, the suggested external address, all zero for
// "any"). An answer is the same size with the header's answer fields (result
// code, lifetime, epoch) and the data of the request with the external port
// and address that the gateway assigned. We send no options and ask for none,
// so an answer is exactly 60 bytes; a gateway that cannot speak this version
// answers with a header alone, or with its older protocol's 8-byte form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcp {

enum : unsigned { kPort = 5351, kVersion = 2, kOpMap = 1, kRequestSize = 60, kAnswerSize = 60 };
enum : unsigned { kHeaderSize = 24, kNonceSize = 12 };
enum : unsigned { kProtoTcp = 6, kProtoUdp = 17 };
// Result codes that matter to the client (the others are refusals too).
enum : unsigned { kSuccess = 0, kUnsuppVersion = 1 };

struct MapRequest {
    std::uint32_t clientAddr;     // our own address, network order
    std::uint8_t nonce[kNonceSize];
    unsigned protocol;            // kProtoTcp or kProtoUdp
    unsigned internalPort;
    unsigned suggestedPort;       // 0: any
    std::uint32_t lifetime;       // seconds; 0 deletes the mapping
};

// Writes the 60-byte request into `out` (at least kRequestSize bytes).
void BuildMapRequest(const MapRequest& r, std::uint8_t* out);

enum class AnswerKind {
    Invalid,        // not an answer to this request: dropped
    OldVersion,     // the gateway does not speak this version (try NAT-PMP)
    Refused,        // a well-formed answer to this request with a result code other than 0
    Mapped,         // the mapping exists: external address and port believable
};

struct MapAnswer {
    AnswerKind kind = AnswerKind::Invalid;
    unsigned result = 0;           // the result code
    std::uint32_t lifetime = 0;    // seconds granted (or how long a refusal holds)
    std::uint32_t epoch = 0;
    unsigned externalPort = 0;
    std::uint32_t externalAddr = 0;  // network order
};

// Reads what came from the gateway as the answer to `request`. Anything but
// an exact answer to it is Invalid: another size, version, opcode, protocol,
// internal port or nonce. A successful answer naming an external address the
// gateway cannot have (0.0.0.0, loopback, multicast or broadcast, or an
// address that is not IPv4) or port 0, or a lifetime of 0 for a request that
// asked for one, is Invalid too: such a gateway is not believed.
MapAnswer ParseMapAnswer(const MapRequest& request, const std::uint8_t* data, size_t len);

}  // namespace pcp
