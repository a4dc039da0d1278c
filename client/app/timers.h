// The timers of the application (their actions are registered by
// app/wiring.cpp).
#pragma once

enum {
    TIMER_REGISTER = 123,  // the registration with the rendezvous server (RegisterTick)
};

// The registration tick: one "22" to the rendezvous server, once the first
// port mapping attempt has ended.
void RegisterTick();
