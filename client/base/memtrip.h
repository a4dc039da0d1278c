// The trip in memory: kept only encrypted in `g_my`.
#pragma once

// Keeps `trip` (10 characters) only encrypted in g_my (encTrip under memKey).
void SetMyTrip(const char* trip);
// Decrypts the trip kept in g_my into `out` (at least 21 bytes, NUL-terminated;
// empty when no trip has been set yet).
void DecryptTrip(char* out);
