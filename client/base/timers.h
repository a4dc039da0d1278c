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

