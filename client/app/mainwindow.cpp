// The engine side of the main window: its initialisation and its exit
// command. Timer 123 sends the registration to the rendezvous server; timer
// 122 is the transfer progress tick (its action is installed with the
// transfers); timer 121 belongs to the room search.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/timers.h"
#include "base/constants.h"
#include "base/history.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "rooms/discovery.h"
#include "transfer/timers.h"
#include "transport/keys.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

enum { kRegisterPeriodMs = 60000, kProgressPeriodMs = 1000 };

}  // namespace

void RegisterTick() {
    if (!PortMapFirstAttemptPending()) RegisterWithServer(1);
}

bool MainWindowInit() {
    plat::StartTimer(TIMER_REGISTER, kRegisterPeriodMs);
    plat::StartTimer(TIMER_PROGRESS, kProgressPeriodMs);
    bool udp = UDPOpen(g_my.ip);
    // The connection keys are made even without the UDP socket: chat
    // connections still need them.
    CreateConnectionKeys("conPriKey", "conPubKey");
    CreateRSAKeyFromFileToBuf(g_my.ConPriKey, g_my.ConPubKey);
    if (!udp) return false;
    snprintf(g_my.udpPort, sizeof g_my.udpPort, "%d", QUORVIN_UDP_PORT);
    return true;
}

namespace {

bool* OptionField(ClientOption option) {
    switch (option) {
    case OPT_SAVE_NAME: return &g_my.saveName;
    case OPT_SAVE_PASS: return &g_my.savePass;
    case OPT_AUTO_ENTRY: return &g_my.autoEntry;
    case OPT_FILE_RESUME: return &g_my.fileRejume;
    case OPT_FILE_ENCRYPT: return &g_my.fileEncrypt;
    case OPT_AUTO_RESUME: return &g_my.autoResume;
    case OPT_CHAT_LOG: return &g_my.chatLog;
    }
    return nullptr;
}

}  // namespace

bool GetOption(ClientOption option) {
    bool* f = OptionField(option);
    return f && *f;
}

void SetOption(ClientOption option, bool on) {
    if (option == OPT_CHAT_LOG) SetHistoryOn(on);  // also takes up a history stopped by a failure
    else if (bool* f = OptionField(option)) *f = on;
}

std::string DownloadFolder() { return std::string(g_my.cDataDir) + "\\download"; }

void MainWindowExit() {
    plat::StopTimer(TIMER_REGISTER);
    plat::StopTimer(TIMER_PROGRESS);
}
