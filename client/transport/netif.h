// The machine's own addresses: the interface list, the file "myip.txt" that
// the room search reads to recognise its own addresses, and the choice of the
// address the client binds to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

// Writes "myip.txt" in the data directory: one "IPアドレス: %s\r\n" line per
// interface with an IPv4 address. False after its message when the file cannot
// be created or the interfaces cannot be read.
bool OutMyIP();
// True when no line of "myip.txt" contains `address` (it is not one of ours).
// When the file cannot be opened: its message, the file is written again, and
// the answer is false.
bool CheckMyIP(const char* address);
// True when `address` (first 40 characters) is the address of an interface.
bool IsInterfaceAddress(const char* address);
// The host name's first address (the default address). False when the host
// name cannot be resolved.
bool GetHostAddress(char* out, size_t size);
// The interface list text (at most 2053 characters). False after its message
// when the interfaces cannot be read.
bool ListNICs(std::string* text);
// Every interface address, in interface order (the address choices of the
// network settings).
std::vector<std::string> InterfaceAddresses();

// The same texts for a given interface list.
std::string MyIPLines(const std::vector<plat::Interface>& list);
std::string NICListText(const std::vector<plat::Interface>& list);

enum { NIC_LIST_MAX = 2053 };
