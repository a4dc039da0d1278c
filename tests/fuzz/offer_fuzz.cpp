// Fuzz target: the handlers of file offers and requests on a room's chat
// connections: "15" (an offer), "16" (a request), "17" (the answer).
//
// One room (number 100) is set up once: this client hosts it, a member sits
// in slot 1 on a connection from 127.0.0.1, and a file is published in it.
// Each input is [selector][body...]:
//   bits 0-1  the handler: 15, 16 or 17 (3: each of them in turn)
//   bit 2     the packet comes from a connection that is not in the room
//   bit 3     a download entry waits for an answer on the member's connection
//             (transfer ID 7), as after a click on a download link
// An answer's file connection goes to 127.0.0.1 only and is closed after the
// input.
//
// Property: a name a peer gives is saved with no folder part. The saved name
// of every download entry, and SafeFileName of the body itself, hold no
// separator (a "\", "/" or ":" that is not the trail byte of a double-byte
// character, a lead byte before a byte below 0x40 being no pair), and the
// name as the system sees it (UTF-8 with "/" for "\") holds none either.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "common/sjis.h"
#include "fuzz_support.h"
#include "platform/mainthread.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transfer/fileconns.h"
#include "transfer/filetext.h"
#include "transfer/downloads.h"
#include "transfer/offers.h"
#include "transfer/transfers.h"
#include "transport/connections.h"

namespace {

class SilentFrontend : public Frontend {
public:
    int MessageBox(const char*, const char*, unsigned flags) override {
        return (flags & QMB_YESNO) ? QID_NO : QID_OK;
    }
};

SilentFrontend g_silent;
plat::Socket g_member = 0, g_stranger = 0;

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    g_frontend = &g_silent;
    InstallClientWiring();
    plat::NetStartup();
    char dir[] = "/tmp/quorvin_offerfuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    CopyField(g_my.cDataDir, dir);
    CopyField(g_my.name, "fuzz");
    CopyField(g_my.tcpPortFile, "58214");
    plat::MakeDir((std::string(dir) + "\\download").c_str());
    plat::MakeDir((std::string(dir) + "\\hash").c_str());
    // Unconnected sockets: whatever a handler sends on them fails.
    g_member = plat::TcpSocket();
    g_stranger = plat::TcpSocket();
    CULNode* member = AddCUL("50021", "127.0.0.1", g_member, CUL_ACCEPTED);
    AddCUL("50023", "127.0.0.1", g_stranger, CUL_ACCEPTED);
    RoomNode room{};
    CopyField(room.cRID, "100");
    CopyField(room.cUID, "1");
    CopyField(room.name, "fuzz");
    CopyField(room.maxuser, "5");
    CopyField(room.curuser, "2");
    room.bHostme = true;
    room.members[1].user = member;
    CopyField(room.members[1].cRIDb, "501");
    room.members[1].sock = g_member;
    InsertRoom(room);
    const std::string path = std::string(dir) + "\\pub.bin";
    FILE* f = plat::OpenFile(path.c_str(), "wb");
    if (!f) abort();
    std::fputs("published", f);
    std::fclose(f);
    MyFileInsertFront("pub.bin", path.c_str(), 9, 100, nullptr);
}

using Handler = bool (*)(const char*, int, plat::Socket);

// Breaks the run when `name` (a saved file name) has a folder part.
void CheckSavedName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") fuzz::Broken("a saved name names no file");
    for (size_t i = 0; i < name.size(); i += sjis::CharLen(name.data(), i, name.size())) {
        if (sjis::CharLen(name.data(), i, name.size()) == 2) continue;
        char c = name[i];
        if (c == '\\' || c == '/' || c == ':' || c == '\0') fuzz::Broken("a saved name has a folder part");
    }
    const std::string system = plat::SjisToUtf8(name);
    if (system.find('/') != std::string::npos || system.find('\\') != std::string::npos)
        fuzz::Broken("a saved name has a folder part on this system");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    // The handlers get a NUL after the body, as the dispatch gives it.
    const std::string body((const char*)data + 1, size - 1);
    const plat::Socket from = (sel & 4) ? g_stranger : g_member;
    CheckSavedName(SafeFileName(body.c_str()));
    if (sel & 8) {
        std::int32_t id = InsertRecvFNode("m1", 100, 501, 1, g_member);
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        RetNodeFromTFID(id)->nTFIDa = 7;
    }
    const Handler handlers[] = {RecvFileStrings, RecvFileRequest, RecvFileRequestResponse};
    if ((sel & 3) == 3) {
        for (Handler h : handlers) h(body.c_str(), (int)body.size(), from);
    } else {
        handlers[sel & 3](body.c_str(), (int)body.size(), from);
    }

    // Whatever the input left: file connections, entries, incomplete files.
    {
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        for (FNode* n = g_fileHead; n; n = n->next) {
            if (n->bRecv && n->cName[0]) CheckSavedName(n->cName);
            if (n->SOCKET) plat::CloseSocket(n->SOCKET);
            n->SOCKET = 0;
            if (n->bRecv && n->cName[0]) plat::RemoveFile(IncompletePath(n->cName).c_str());
            if (n->bRecv && std::strcmp(n->cHash, "no hash") != 0 && n->cHash[0])
                plat::RemoveFile(HashMarkerPath(n->cHash).c_str());
        }
    }
    FreeAllFNodes();
    plat::mainthread::RunCalls();
    if (MyFileCount() != 1 || !FindRoom(100)) abort();  // the handlers change neither
    return 0;
}
