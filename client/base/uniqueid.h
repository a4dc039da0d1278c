// The table of unique identifiers (room numbers).
#pragma once

#include <cstdint>

enum { UNIQUE_ID_SLOTS = 500 };
extern std::int32_t g_uniqueIds[UNIQUE_ID_SLOTS];

// A random identifier 1..32767 not in the table, stored in it; -1 (after its
// message) when the table is full.
std::int32_t MakeUniqueID();
// Frees an identifier (the room that used it went away).
void FreeUniqueID(std::int32_t id);
