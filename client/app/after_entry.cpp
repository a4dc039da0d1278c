// The steps that follow every entry once the account is open.
#include "rooms/discovery.h"
#include "app/entry.h"
#include "base/frontend.h"

bool AfterEntry() {
    // The friend tree of the account first; then the presence announcement
    // ("35", and "27" through the server) and the registration.
    if (g_frontend) g_frontend->FriendsChanged();
    AnnouncePresence();
    RegisterWithServer(3);
    return true;
}
