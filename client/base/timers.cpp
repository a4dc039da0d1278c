// The timer actions of the main loop.
#include "base/timers.h"

namespace {

struct TimerAction {
    int id;
    void (*action)();
};
// Eight slots; an id of 0 marks a free slot, so removing an action sets its id back to 0 and both
// lookups then pass over it.
TimerAction g_timerActions[8];

}  // namespace

void SetTimerAction(int id, void (*action)()) {
    for (TimerAction& t : g_timerActions) {
        if (t.id == id) {
            t.id = action ? id : 0;
            t.action = action;
            return;
        }
    }
    // Removing an id that was never registered changes nothing; when all eight slots are taken, a
    // new id is not stored.
    if (!action) return;
    for (TimerAction& t : g_timerActions) {
        if (t.id == 0) {
            t.id = id;
            t.action = action;
            return;
        }
    }
}

void DispatchTimer(int id) {
    for (const TimerAction& t : g_timerActions)
        if (t.id == id && t.action) t.action();
}
