// Numbers in network byte order (big-endian) in fixed-size datagrams: the
// port mapping's codecs read and write their fields with these.
#pragma once

#include <cstdint>

namespace netbytes {

inline void Put16(std::uint8_t* p, unsigned v) {
    p[0] = (std::uint8_t)(v >> 8);
    p[1] = (std::uint8_t)v;
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = (std::uint8_t)(v >> 24);
    p[1] = (std::uint8_t)(v >> 16);
    p[2] = (std::uint8_t)(v >> 8);
    p[3] = (std::uint8_t)v;
}
inline unsigned Get16(const std::uint8_t* p) { return (unsigned)p[0] << 8 | p[1]; }
inline std::uint32_t Get32(const std::uint8_t* p) {
    return (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 | (std::uint32_t)p[2] << 8 | p[3];
}

}  // namespace netbytes
