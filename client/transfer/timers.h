// The timers of file transfer (their actions are registered by app/wiring.cpp).
#pragma once

enum {
    TIMER_PROGRESS = 122,  // the transfer progress tick (ProgressTick)
};
