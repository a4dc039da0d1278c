// The steps that follow every entry once the account is open.
#include "rooms/discovery.h"
#include "app/entry.h"
#include "base/frontend.h"
#include "transport/portmap.h"

namespace {

bool g_announceWaits = false;

}  // namespace

bool AfterEntry() {
    // The friend tree of the account first; then the presence announcement
    // ("35", and "27" through the server) and the registration. While the
    // first port mapping attempt runs they wait for its end: a peer outside
    // that reached the router before the mapping existed would keep being
    // held by the router's connection tracking, away from the mapping.
    if (g_frontend) g_frontend->FriendsChanged();
    if (PortMapFirstAttemptPending()) {
        g_announceWaits = true;
        return true;
    }
    AnnouncePresence();
    RegisterWithServer(3);
    return true;
}

void PortMapFirstAttemptEnded() {
    if (!g_announceWaits) return;
    g_announceWaits = false;
    AnnouncePresence();
    RegisterWithServer(3);
}
