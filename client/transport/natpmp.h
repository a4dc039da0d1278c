// NAT Port Mapping Protocol messages (RFC 6886): the external address request
// (2 bytes, answer 12 bytes) and the mapping request (12 bytes, answer 16
// bytes), sent to and taken from the default gateway's port 5351 by the port
// mapping (portmap.cpp) when the gateway does not speak PCP.
#pragma once

#include <cstddef>
#include <cstdint>

namespace natpmp {

enum : unsigned { kPort = 5351, kVersion = 0 };
enum : unsigned { kOpAddress = 0, kOpMapUdp = 1, kOpMapTcp = 2 };
enum : unsigned { kAddressRequestSize = 2, kAddressAnswerSize = 12 };
enum : unsigned { kMapRequestSize = 12, kMapAnswerSize = 16 };
// A refusal may come as its first 8 bytes only.
enum : unsigned { kShortAnswerSize = 8 };
enum : unsigned { kSuccess = 0 };

// Writes the 2-byte external address request into `out`.
void BuildAddressRequest(std::uint8_t* out);

struct MapRequest {
    unsigned opcode;         // kOpMapUdp or kOpMapTcp
    unsigned internalPort;
    unsigned suggestedPort;  // 0: any
    std::uint32_t lifetime;  // seconds; 0 deletes the mapping
};

// Writes the 12-byte mapping request into `out`.
void BuildMapRequest(const MapRequest& r, std::uint8_t* out);

enum class AnswerKind {
    Invalid,  // not an answer to the request: dropped
    Refused,  // an answer to it with a result code other than 0
    Done,     // success, the values believable
};

struct AddressAnswer {
    AnswerKind kind = AnswerKind::Invalid;
    unsigned result = 0;
    std::uint32_t epoch = 0;
    std::uint32_t externalAddr = 0;  // network order
};

struct MapAnswer {
    AnswerKind kind = AnswerKind::Invalid;
    unsigned result = 0;
    std::uint32_t epoch = 0;
    unsigned externalPort = 0;
    std::uint32_t lifetime = 0;
};

// Reads an answer to the external address request. Invalid: another size,
// version or opcode; on success, an external address of 0.0.0.0, loopback,
// multicast or broadcast (a gateway with that address is not believed).
AddressAnswer ParseAddressAnswer(const std::uint8_t* data, size_t len);
// Reads an answer to `request`. Invalid: another size, version, opcode or
// internal port; on success, an external port of 0, or a lifetime of 0 for a
// request that asked for one.
MapAnswer ParseMapAnswer(const MapRequest& request, const std::uint8_t* data, size_t len);

}  // namespace natpmp
