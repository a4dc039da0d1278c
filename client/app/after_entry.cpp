// The steps that follow every entry once the account is open.
#include "rooms/discovery.h"
#include "app/entry.h"

bool AfterEntry() {
    // The friend tree comes first once friends exist; then the presence
    // announcement ("35", and "27" through the server) and the registration.
    AnnouncePresence();
    RegisterWithServer(3);
    return true;
}
