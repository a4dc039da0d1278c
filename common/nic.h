// The IPv4 address of a network interface, shared by the client and the
// rendezvous server.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// The interface's IPv4 address as dotted text: of its addresses, those
// beginning with "0.0." do not count and the last of the others wins. False
// (and `out` empty) when it has none.
bool GetNIC(const plat::Interface& iface, char* out, size_t size);
// The same as the line "IPアドレス: %s\r\n".
bool GetNICLine(const plat::Interface& iface, char* out, size_t size);

// The same for the interface with index `index`. False when it has no
// address or there is no such interface; `tableError` (optional) is set when
// the system's interface table could not be read at all.
bool GetNIC(unsigned index, char* out, size_t size, bool* tableError = nullptr);
bool GetNICLine(unsigned index, char* out, size_t size, bool* tableError = nullptr);
