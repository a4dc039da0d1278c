// The timers of transport (their actions are registered by app/wiring.cpp).
#pragma once

enum {
    TIMER_UNFINISHED = 124,  // closes connections that did not finish their handshake (SweepTick)
    TIMER_PORTMAP = 126,     // the port mapping's waits, renewals and retries (PortMapTick)
};
