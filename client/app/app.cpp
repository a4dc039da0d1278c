// Start-up and shutdown of the client.
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/config.h"
#include "app/entry.h"
#include "app/wiring.h"
#include "base/blowfish.h"
#include "base/boundedcopy.h"
#include "base/chatslots.h"
#include "base/constants.h"
#include "base/frontend.h"
#include "base/history.h"
#include "base/myrecord.h"
#include "base/stopflag.h"
#include "base/timers.h"
#include "common/numtext.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transfer/fileconns.h"
#include "transfer/offertable.h"
#include "transfer/resume.h"
#include "transfer/transfers.h"
#include "transport/admission.h"
#include "transport/connections.h"
#include "transport/netif.h"
#include "transport/portmap.h"
#include "transport/router.h"
#include "transport/sockets.h"

namespace {

// The front-end shows the port mapping's new status.
void PortMapStatusChanged() {
    if (g_frontend) g_frontend->PortMappingChanged(PortMapStatusText().c_str());
}

const char kInstanceName[] = "QuorvinMultiplexStartingPreventionILoveCat";

bool g_instanceHeld = false;
bool g_shutDown = false;

void (*g_listFreers[8])() = {};

std::string DataPath(const char* name) { return std::string(g_my.cDataDir) + "\\" + name; }

bool MakeFolder(const std::string& path, const char* what) {
    if (plat::MakeDir(path.c_str())) return true;
    char text[600];
    snprintf(text, sizeof text, "%sフォルダが作成できませんでした。\r\nCreateQorDir()が失敗しました。　Code: %ld\r\nPath: %s",
             what, plat::LastError(), path.c_str());
    Msg(text, "エラー発生", QMB_ICONWARNING);
    return false;
}

}  // namespace

bool CreateQorDir() {
    if (!MakeFolder(g_my.cDataDir, "Quorvin")) return false;
    if (!MakeFolder(DataPath("download"), "download")) return false;
    return MakeFolder(DataPath("hash"), "hash");
}

namespace {

// Ends start-up before the message loop; `shutdown` when the shutdown
// sequence has to run.
int EndStart(bool* needShutdown, bool shutdown) {
    if (needShutdown) *needShutdown = shutdown;
    if (!shutdown && g_instanceHeld) {
        plat::ReleaseInstance();
        g_instanceHeld = false;
    }
    return -1;
}

}  // namespace

int AppStart(Frontend* fe, bool* needShutdown) {
    g_frontend = fe;
    if (needShutdown) *needShutdown = false;
    g_stop = false;
    g_shutDown = false;
    // Everything written in the data directory is the user's alone.
    plat::PrivateFileMode();

    std::string dataDir;
    if (!plat::DataDir(&dataDir) || dataDir.size() >= sizeof g_my.cDataDir) {
        Msg("Quorvinフォルダが作成できませんでした。", "エラー発生", QMB_ICONWARNING);
        return EndStart(needShutdown, false);
    }
    CopyField(g_my.cDataDir, dataDir.c_str());

    // 1. One client per data directory.
    int held = plat::AcquireInstance(kInstanceName, g_my.cDataDir);
    if (held == 0) {
        Msg("Quorvinは既に起動中です。", "確認", QMB_ICONINFORMATION);
        return EndStart(needShutdown, false);
    }
    g_instanceHeld = held == 1;

    // 2. Random numbers for room identifiers.
    std::srand((unsigned)std::time(nullptr));

    // 3. Sockets.
    if (!plat::NetStartup()) {
        Msg("初期化失敗", "Error", QMB_ICONWARNING);
        return EndStart(needShutdown, false);
    }
    InstallClientWiring();
    // The time an accepted chat connection has to finish the key and name
    // exchange (tests shorten it).
    if (const char* t = std::getenv("QUORVIN_HANDSHAKE_TIMEOUT_MS")) {
        long ms = 0;
        if (numtext::ParseRange(t, 100, 3600000, &ms)) SetUnfinishedTimeoutMs((unsigned)ms);
    }
    plat::SetSocketEventHandler(OnSocketEvent);
    plat::SetTimerHandler(DispatchTimer);

    // 4. Data directories.
    if (!CreateQorDir()) return EndStart(needShutdown, false);
    // An installation from before kept its files readable by others.
    if (!plat::MakePrivate(g_my.cDataDir)) {
        char text[600];
        snprintf(text, sizeof text, "Quorvinフォルダを本人専用にできませんでした。\r\nCode: %ld\r\nPath: %s",
                 plat::LastError(), g_my.cDataDir);
        Msg(text, "確認", QMB_ICONWARNING);
    }

    // 5. The interface list file.
    if (!OutMyIP()) return EndStart(needShutdown, false);

    // 6. Empty lists.
    FreeAllRooms();
    FreeAllTempRooms();
    FreeAllCUL();

    // 7. Configuration; then the chat history drops its files of days past
    // the kept number.
    ReadConfig();
    PruneHistory(g_my.chatLogDays, std::time(nullptr));

    // 8. The in-memory key that protects the trip.
    MakeBlowfishKey(&g_my.memKey, nullptr);
    g_my.encTripLen = 0;

    // 9. An address that is not ours is replaced by the default address.
    if (!IsInterfaceAddress(g_my.ip) && !plat::IsOwnAddress(g_my.ip)) {
        char def[41];
        if (GetHostAddress(def, sizeof def)) CopyField(g_my.ip, def, 40);
    }

    // 10. Windows, then the main window's initialisation: timers, the UDP
    // socket and the connection keys.
    switch (g_frontend->CreateWindows()) {
    case 0:
        break;
    case 1:
        Msg("エントリー画面を作成できませんでした。", QUORVIN_VERSION_TITLE, QMB_ICONERROR);
        return EndStart(needShutdown, false);
    case 2:
        Msg("メイン画面を作成できませんでした。", QUORVIN_VERSION_TITLE, QMB_ICONERROR);
        return EndStart(needShutdown, false);
    default:
        Msg("MessageBox画面を作成できませんでした。", QUORVIN_VERSION_TITLE, QMB_ICONERROR);
        return EndStart(needShutdown, false);
    }
    if (!MainWindowInit()) g_frontend->NetworkUnavailable();
    // Downloads an earlier run left to resume, listed again.
    LoadPausedDownloads();

    // 11. The port mapping, when the address needs one, before anybody is
    // told our address: it runs on the loop, and the registration and
    // presence announcement of the entry wait for its first attempt (a few
    // seconds at most).
    SetPortMapStatusHook(PortMapStatusChanged);
    PortMapStart(g_my.portMapping, PortMapFirstAttemptEnded);

    // 12. Automatic entry, else the entry window.
    int entered = AutoEntryAtStart();
    if (entered < 0) return EndStart(needShutdown, true);
    if (entered == 0) g_frontend->ShowEntryWindow(true);

    // 13. Listening sockets; when one cannot be opened the user gets the
    // network settings, and the client ends.
    if (!TCPListen(g_my.ip, g_my.tcpPort) || !TCPListenFile(g_my.ip, g_my.tcpPortFile)) {
        g_frontend->RunNetworkSettings();
        return EndStart(needShutdown, true);
    }

    return 0;
}

void AddShutdownListFreer(void (*freeList)()) {
    for (auto& slot : g_listFreers) {
        if (slot == freeList) return;
        if (!slot) {
            slot = freeList;
            return;
        }
    }
}

int AppShutdown(int loopExitCode) {
    if (g_shutDown) return loopExitCode;
    g_shutDown = true;

    WriteConfig();
    // The gateway forgets our mappings (a bounded wait for its answers).
    PortMapStop();

    plat::RemoveFile(DataPath("conPriKey").c_str());
    plat::RemoveFile(DataPath("conPubKey").c_str());
    plat::RemoveFile(DataPath("SEARCH").c_str());

    if (g_frontend) g_frontend->HideAllWindows();
    for (int i = 0; i < CHAT_SLOTS; ++i) g_chatSlots[i] = ChatSlot();

    // File workers see the flag and end; those blocked on their socket are
    // woken. The wait is bounded.
    g_stop = true;
    EndWorkers(3000);

    FreeAllRooms();
    FreeAllTempRooms();
    FreeAllCUL();
    FreeAllTempNodes();
    FreeAllFNodes();
    FreeAllMyFiles();
    FreeAllOffers();
    for (void (*freeList)() : g_listFreers)
        if (freeList) freeList();

    if (g_instanceHeld) {
        plat::ReleaseInstance();
        g_instanceHeld = false;
    }
    if (!plat::NetCleanup()) Msg("WSACleanup()を失敗しました。", "エラー", QMB_ICONWARNING);
    return loopExitCode;
}
