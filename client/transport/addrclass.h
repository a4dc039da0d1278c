// What kind of IPv4 address an address is, for the port mapping: whether the
// address the client is bound to can be reached from the internet as it is,
// and whether an external address that a gateway names can be believed.
// Addresses are in network order, as plat::ParseIPv4 gives them.
#pragma once

#include <cstdint>

// True when `addr` lies in a range that the internet does not route to a
// host: 10/8, 172.16/12, 192.168/16, the shared carrier range 100.64/10,
// 198.18/15 (the range of the tests' own networks), and the link-local,
// loopback and "this network" ranges.
bool IsPrivateAddress(std::uint32_t addr);
// True when no host can have `addr` as its external address: 0.0.0.0 and
// the rest of 0/8, loopback, multicast and broadcast (224/3).
bool IsImpossibleExternal(std::uint32_t addr);
// True when `addr` lies in the subnet of `local` with netmask `mask`.
bool SameSubnet(std::uint32_t addr, std::uint32_t local, std::uint32_t mask);
