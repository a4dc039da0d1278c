// The trip: the 10-character identifier of a user, computed from the trip key
// with the traditional DES-based Unix crypt.
#pragma once

#include <cstddef>

enum { TRIP_LEN = 10 };

// The traditional crypt of `key` (only its first 8 bytes, and of each byte
// only bits 6 to 0, count) with the two salt characters `salt` (each from
// "./0-9A-Za-z"). `out` receives the 13 characters and a terminating zero.
void TradCrypt(const char* key, const char salt[2], char out[14]);

// The trip of a trip key: the salt is taken from the key's second and third
// bytes (the key followed by "H."), unusable bytes made usable, and the trip is
// the last 10 characters of the crypt. `trip` receives 10 characters and a
// terminating zero (at least 11 bytes).
void MakeTrip(const char* key, char* trip);

// Cuts the trip out of a "%s(%s)" label of name and trip: after the last "("
// up to ")", at most 10 characters. `trip` is empty when the label has none.
void TripFromLabel(const char* label, char* trip, unsigned long size);

// True when `trip` holds exactly 10 characters of the trip alphabet
// "./0-9A-Za-z" (what a peer sends as its trip is checked with it).
bool TripTextOk(const char* trip, size_t len);
