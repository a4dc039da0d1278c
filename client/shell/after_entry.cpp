// The steps that follow every entry once the account is open.
#include "shell/entry.h"

bool AfterEntry() {
    // Nothing to do yet: the friend tree, the presence announcement and the
    // registration with the rendezvous server are added here.
    return true;
}
