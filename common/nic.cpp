/*
 * Formats an interface's IPv4 address into the caller's buffer, either bare or as a labelled CRLF
 * line. The interface is given either directly or by index. For an index, ByIndex reads the system
 * table through plat::ListInterfaces and passes the match to the chosen formatter, and
 * UsableAddress picks the address in both cases.
 */
#include "common/nic.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string* UsableAddress(const plat::Interface& iface) {
    const std::string* found = nullptr;
    for (const std::string& a : iface.addresses)
        if (!a.empty() && a.compare(0, 4, "0.0.") != 0) found = &a;
    return found;
}

// Clears the outputs first, so every false return leaves `out` empty and `tableError` false unless
// the table read failed; `line` selects GetNICLine over GetNIC.
bool ByIndex(unsigned index, char* out, size_t size, bool* tableError, bool line) {
    if (tableError) *tableError = false;
    if (out && size) out[0] = '\0';
    std::vector<plat::Interface> list;
    if (!plat::ListInterfaces(&list)) {
        if (tableError) *tableError = true;
        return false;
    }
    for (const plat::Interface& i : list)
        if (i.index == index) return line ? GetNICLine(i, out, size) : GetNIC(i, out, size);
    return false;
}

}  // namespace

bool GetNIC(const plat::Interface& iface, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    const std::string* a = UsableAddress(iface);
    if (!a) return false;
    // snprintf cuts a long address to size-1 bytes and the call still returns true.
    snprintf(out, size, "%s", a->c_str());
    return true;
}

bool GetNICLine(const plat::Interface& iface, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    const std::string* a = UsableAddress(iface);
    if (!a) return false;
    snprintf(out, size, "IPアドレス: %s\r\n", a->c_str());
    return true;
}

bool GetNIC(unsigned index, char* out, size_t size, bool* tableError) {
    return ByIndex(index, out, size, tableError, false);
}

bool GetNICLine(unsigned index, char* out, size_t size, bool* tableError) {
    return ByIndex(index, out, size, tableError, true);
}
