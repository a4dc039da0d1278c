// Entering: from the entry window, the console, or automatically at start-up.
#pragma once

// The "Entry" button of the entry window (and the console's equivalent):
// checks the name and the trip key, computes the trip, asks before creating a
// new account, opens the account, and shows the main window in place of the
// entry window. `name` and `key` are what the user typed. True when entered;
// false keeps the entry window open (the reason was already shown).
bool EnterFromForm(const char* name, const char* key);

// Automatic entry at start-up. 1: entered; 0: not attempted or refused (show
// the entry window); -1: entered but the friend tree failed (shut down).
int AutoEntryAtStart();

// What follows every entry once the account is open: refresh the friend tree,
// announce the user's presence on the network and register with the
// rendezvous server. False when the friend tree could not be read (the
// automatic entry then shuts the client down). Defined in after_entry.cpp.
bool AfterEntry();
// Runs when the first port mapping attempt has ended: the announcement and
// registration that AfterEntry held back go out now.
void PortMapFirstAttemptEnded();

// Computes the trip of `key` and keeps it only encrypted in g_my (encTrip
// under memKey).
void StoreTripOf(const char* key);

// The "[名前] %s  [トリップ] %s" line of the main window.
void MainInfoLine(char* out, unsigned size);

// The entry form as the entry window opens: the saved name and trip key.
// `name` holds 32 bytes, `key` 18.
void EntryFormPreset(char* name, char* key);
// The entry window closes without entering (the program ends): what was
// typed is kept, so that the configuration saves it as the options say.
void KeepEntryForm(const char* name, const char* key);
