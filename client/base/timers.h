// The timer actions of the main loop. Each layer owns the ids of its timers
// (a timers.h in its folder); app/wiring.cpp registers what each one runs.
#pragma once

// Registers the function that timer `id` runs (nullptr removes it). The
// platform's timer handler is DispatchTimer; plat::StartTimer/StopTimer
// start and stop the ticks.
void SetTimerAction(int id, void (*action)());
// Runs the action of timer `id`; start-up registers it with
// plat::SetTimerHandler.
void DispatchTimer(int id);

// Timers of the main loop.
enum {
    TIMER_SEARCH = 121,       // a search pass while the search is open
    TIMER_PROGRESS = 122,     // the transfer progress tick
    TIMER_REGISTER = 123,     // the registration with the rendezvous server
    TIMER_UNFINISHED = 124,   // closes connections that did not finish their handshake
    TIMER_JOIN_REPEAT = 125,  // the repeats of a join request
};
