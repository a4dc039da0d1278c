// The password policy for trip keys.
#pragma once

#include <string>
#include <vector>

// True when the trip key may be used. On refusal the reason has been shown in
// a message box (empty, too long, too short, too simple, or an example key).
bool CheckTripKey(const char* key);
// True when the key equals an entry of the weak-password list.
bool IsWeakTripKey(const char* key);
// True when the key equals one of the three example keys of the advice text.
bool IsExampleTripKey(const char* key);
// The weak-password list in the order it is compared (Shift-JIS).
const std::vector<std::string>& WeakTripKeys();
