/*
 * Classifies IPv4 addresses given in network order: Host reorders the stored bytes into a
 * host-order value, and In tests it against a network prefix of a given length. IsPrivateAddress
 * and IsImpossibleExternal are lists of such prefixes; SameSubnet masks the raw values.
 */
#include "transport/addrclass.h"

namespace {

// The address in host order: the first octet in the top byte.
std::uint32_t Host(std::uint32_t addr) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr);
    return (std::uint32_t)b[0] << 24 | (std::uint32_t)b[1] << 16 | (std::uint32_t)b[2] << 8 | b[3];
}

bool In(std::uint32_t h, std::uint32_t net, int bits) {
    // Zero bits is special-cased because shifting a 32-bit value by 32 is undefined; 12 bits gives
    // 0xFFF00000.
    std::uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    return (h & mask) == net;
}

}  // namespace

bool IsPrivateAddress(std::uint32_t addr) {
    std::uint32_t h = Host(addr);
    return In(h, 0x0A000000u, 8) || In(h, 0xAC100000u, 12) || In(h, 0xC0A80000u, 16) ||
           In(h, 0x64400000u, 10) || In(h, 0xC6120000u, 15) || In(h, 0xA9FE0000u, 16) ||
           In(h, 0x7F000000u, 8) || In(h, 0x00000000u, 8);
}

bool IsImpossibleExternal(std::uint32_t addr) {
    std::uint32_t h = Host(addr);
    return In(h, 0x00000000u, 8) || In(h, 0x7F000000u, 8) || In(h, 0xE0000000u, 3);
}

// XOR and mask need no reordering, provided `mask` is in network order too.
bool SameSubnet(std::uint32_t addr, std::uint32_t local, std::uint32_t mask) {
    return ((addr ^ local) & mask) == 0;
}
