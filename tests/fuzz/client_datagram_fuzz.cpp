// Fuzz target: datagrams arriving on the client's UDP socket go through the
// client's datagram table (HandleDatagram) to every handler: searches, room
// answers, probes, addresses, presence announcements, join requests.
//
// A search is open for every input, so room answers fill the found-rooms
// list; each room taken must reach the front-end as exactly one row. One of
// the sources is the configured server, whose "24" answers add addresses to
// the SEARCH file: after each input the file holds each address at most once
// and none from another source, and it is removed for the next input.
//
// Input: records separated by two NUL bytes, each a selector byte and one
// datagram. The low two bits of the selector choose the source among a few
// loopback endpoints, our own address included.
//
// A hosted room makes "43" join requests open connections to the address
// they name, so one is hosted only when the process sees no network
// interface up (tests/fuzz/run starts this target in a network namespace of
// its own): then no connection can leave the process. Outside one, the
// join requests are parsed and dropped for want of a room.
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/myrecord.h"
#include "common/datagram.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "rooms/rooms_ui.h"
#include "transport/connections.h"

namespace {

class RowCounter : public fuzz::SilentFrontend {
public:
    int rows = 0;
    void SearchAddRow(std::int32_t, const char*, const char*, const char*, const char*) override {
        ++rows;
    }
};

RowCounter g_fe;
std::string g_searchFile;
const char* const kServer = "127.0.0.3";

bool AnyInterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // unknown: assume connected
    bool up = false;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_flags & IFF_UP) up = true;
    freeifaddrs(list);
    return up;
}

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    g_frontend = &g_fe;
    InstallClientWiring();
    plat::NetStartup();
    const std::string dir = fuzz::ScratchDir("client_dg");
    CopyField(g_my.cDataDir, dir.c_str());
    g_searchFile = dir + "/SEARCH";
    CopyField(g_my.ip, "127.0.0.1");
    CopyField(g_my.tcpPort, "58213");
    CopyField(g_my.name, "fuzz");
    CopyField(g_my.serverIp, kServer);
    CopyField(g_my.serverPort, "7777");
    // No UDP socket: answers are built and their sends fail.
    g_my.UDPsock = plat::kNoSocket;
    if (!AnyInterfaceUp()) {
        CreateRoomFromForm("open", "5", false, "", "");
        CreateRoomFromForm("locked", "3", true, "pw", "pw");
        int hosted = 0;
        for (RoomNode* r = g_roomHead; r; r = r->next) ++hosted;
        if (hosted != 2) fuzz::Broken("the rooms to answer for were not made");
    }
    fclose(stdout);  // the receive diagnostics
}

const char* const kSources[4][2] = {
    {"127.0.0.2", "51256"},
    {"127.0.0.3", "58215"},
    {"127.0.0.1", "51256"},  // ourselves
    {"127.0.0.4", "1"},
};

// The SEARCH file: every line an address that a "24" from the server named,
// each once.
void CheckSearchFile(const std::set<std::string>& named) {
    FILE* f = std::fopen(g_searchFile.c_str(), "rb");
    if (!f) return;
    std::set<std::string> seen;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::string l = line;
        if (l.empty() || l.back() != '\n') fuzz::Broken("a SEARCH line without its line break");
        l.pop_back();
        if (!seen.insert(l).second) fuzz::Broken("an address twice in the SEARCH file");
        if (!named.count(l)) fuzz::Broken("a SEARCH line that the server did not name");
    }
    std::fclose(f);
    std::remove(g_searchFile.c_str());
}

void CloseConnections() {
    for (CULNode* n = g_culHead; n; n = n->next)
        if (n->sock) plat::CloseSocket(n->sock);
    FreeAllCUL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    if (SearchIsOpen()) StopSearch();
    g_fe.rows = 0;
    if (!StartSearch()) fuzz::Broken("the search does not open");

    std::set<std::string> named;  // what "24" answers from the server named
    for (const fuzz::Record& r : fuzz::SplitRecords(data, size)) {
        const char* const* src = kSources[r.sel & 3];
        if (std::strcmp(src[0], kServer) == 0) {
            DgAddress a;
            if (ParseAddress(r.bytes.data(), r.bytes.size(), &a)) named.insert(std::string(a.addr).substr(0, 39));
        }
        HandleDatagram(r.bytes.data(), (int)r.bytes.size(), src[0], src[1]);
        if (TempRoomCount() != g_fe.rows) fuzz::Broken("found rooms and rows differ");
    }

    StopSearch();
    if (TempRoomCount() != 0) fuzz::Broken("the found rooms outlive the search");
    CheckSearchFile(named);
    CloseConnections();
    return 0;
}
