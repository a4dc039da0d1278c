// The engine side of the main window: its initialisation, its exit command
// and its timers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rooms/discovery.h"
#include "shell/app.h"
#include "shell/entry.h"
#include "shell/global.h"
#include "transport/keys.h"
#include "transport/sockets.h"

namespace {

enum { kRegisterPeriodMs = 60000, kProgressPeriodMs = 1000 };

struct TimerAction {
    int id;
    void (*action)();
};
TimerAction g_timerActions[8];

}  // namespace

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

void MainWindowExit() {
    plat::StopTimer(TIMER_REGISTER);
    plat::StopTimer(TIMER_PROGRESS);
}

void SetTimerAction(int id, void (*action)()) {
    for (TimerAction& t : g_timerActions) {
        if (t.id == id || t.id == 0) {
            t.id = action ? id : 0;
            t.action = action;
            return;
        }
    }
}

void MainTimer(int id) {
    if (id == TIMER_REGISTER) {
        RegisterWithServer(1);
        return;
    }
    for (const TimerAction& t : g_timerActions)
        if (t.id == id && t.action) t.action();
}
