/*
 * Reads the machine's interfaces through plat::ListInterfaces and turns them into three results:
 * the lines of myip.txt, a size-limited NIC list text, and a plain list of addresses. OutMyIP
 * writes the file, and CheckMyIP scans it line by line with a substring match. When the file is
 * missing, CheckMyIP writes it again but still answers false for that call. Each failure is
 * reported with Msg before the false or empty result returns.
 */
#include "transport/netif.h"

#include <cstdio>
#include <cstring>

#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "common/nic.h"
#include "common/sjis.h"
#include "platform/platform.h"

namespace {

// OutMyIP and CheckMyIP both build the path here, so the writer and the reader always agree on it.
std::string MyIPPath() { return std::string(g_my.cDataDir) + "\\myip.txt"; }

// The longest prefix of `text` of at most `max` bytes that does not end in the
// middle of a double-byte character.
size_t WholeCharacters(const std::string& text, size_t max) {
    // Steps by whole characters as sjis::CharLen measures them and stops before one that would
    // cross `max`; e.g. max 5 over "ab" and two double-byte characters stops at 4, since the next
    // character would reach 6.
    size_t i = 0;
    while (i < text.size()) {
        size_t width = sjis::CharLen(text.data(), i, text.size());
        if (i + width > max) break;
        i += width;
    }
    // Even if the last width runs past the end, the result never exceeds the text's size.
    return i < text.size() ? i : text.size();
}

}  // namespace

std::string MyIPLines(const std::vector<plat::Interface>& list) {
    std::string out;
    for (const plat::Interface& i : list) {
        char line[128];
        // An interface that GetNICLine rejects gets no line at all.
        if (GetNICLine(i, line, sizeof line)) out += line;
    }
    return out;
}

std::string NICListText(const std::vector<plat::Interface>& list) {
    std::string out;
    for (const plat::Interface& i : list) {
        char address[128];
        if (!GetNICLine(i, address, sizeof address))
            snprintf(address, sizeof address, "IPアドレス: - \r\n\r\n");
        std::string entry = "NIC名: " + i.description + "\r\n" + address + "\r\n";
        // When an entry does not fit, only its prefix up to a character boundary is kept and the
        // list ends there; e.g. with 2000 bytes written, at most 53 more are added.
        if (out.size() + entry.size() > NIC_LIST_MAX) {
            out.append(entry, 0, WholeCharacters(entry, NIC_LIST_MAX - out.size()));
            break;
        }
        out += entry;
    }
    return out;
}

bool OutMyIP() {
    std::string path = MyIPPath();
    FILE* f = plat::OpenFile(path.c_str(), "wb");
    if (!f) {
        char text[256];
        snprintf(text, sizeof text,
                 "エラー発生：OutMyIP() ･･･　myip.txtが生成できません。\r\nエラーコード %ld",
                 plat::LastError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return false;
    }
    std::vector<plat::Interface> list;
    // The file is already created empty by "wb", and it stays empty on this path.
    if (!plat::ListInterfaces(&list)) {
        fclose(f);
        Msg("このマシンのIPアドレスが取得できません。", "エラー", QMB_ICONWARNING);
        return false;
    }
    std::string lines = MyIPLines(list);
    fwrite(lines.data(), 1, lines.size(), f);
    fclose(f);
    return true;
}

bool CheckMyIP(const char* address) {
    std::string path = MyIPPath();
    FILE* f = plat::OpenFile(path.c_str(), "rb");
    if (!f) {
        char text[256];
        snprintf(text, sizeof text,
                 "エラー発生：CheckMyIP() ... myip.txtファイルが開けませんでした。エラーコード %ld",
                 plat::LastError());
        Msg(text, "エラー", QMB_ICONWARNING);
        OutMyIP();
        return false;
    }
    // An empty address is found in any line by strstr, so the answer is false unless the file has
    // no lines.
    if (!address) address = "";
    char line[255];
    bool ours = false;
    // The scan stops at the first line that contains the address; a line longer than 254 bytes is
    // read and tested in pieces.
    while (!ours && fgets(line, sizeof line, f)) {
        if (strstr(line, address)) ours = true;
    }
    fclose(f);
    return !ours;
}

bool IsInterfaceAddress(const char* address) {
    if (!address) return false;
    std::vector<plat::Interface> list;
    if (!plat::ListInterfaces(&list)) {
        Msg("GetNIC() Error", "ERROR", QMB_ICONWARNING);
        return false;
    }
    for (const plat::Interface& i : list) {
        char a[64];
        // At most 40 characters are compared, so the match is exact only for addresses shorter
        // than that.
        if (GetNIC(i, a, sizeof a) && strncmp(a, address, 40) == 0) return true;
    }
    return false;
}

bool GetHostAddress(char* out, size_t size) {
    std::string a;
    if (!plat::HostFirstAddress(&a)) return false;
    CopyBounded(out, size, a.c_str());
    return true;
}

bool ListNICs(std::string* text) {
    std::vector<plat::Interface> list;
    if (!plat::ListInterfaces(&list)) {
        Msg("name error", "ERROR", QMB_ICONWARNING);
        // The text is cleared so a caller never keeps an older list after a failure.
        text->clear();
        return false;
    }
    *text = NICListText(list);
    return true;
}

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    std::vector<plat::Interface> list;
    if (!plat::ListInterfaces(&list)) {
        Msg("GetNIC() Error", "ERROR", QMB_ICONWARNING);
        return out;
    }
    for (const plat::Interface& i : list) {
        char a[64];
        // Interfaces without an address are left out, so positions here need not match the
        // interface list.
        if (GetNIC(i, a, sizeof a)) out.push_back(a);
    }
    return out;
}
