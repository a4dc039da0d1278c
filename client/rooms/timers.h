// The timers of rooms (their actions are registered by app/wiring.cpp).
#pragma once

enum {
    TIMER_SEARCH = 121,       // a search pass while the search is open (SearchPass)
    TIMER_JOIN_REPEAT = 125,  // the repeats of a join request (JoinRepeatTick)
};
