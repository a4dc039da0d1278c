// The running room search as the datagram receiver sees it.
#pragma once

#include <cstdint>

// True while a room search is open (found rooms are collected only then).
bool SearchIsOpenInternal();
// True when the search passes ask `ip` directly (a line of the SEARCH file:
// typed, or listed by the server); an answer from any other address came
// from the multicast search.
bool SearchAsksDirectly(const char* ip);
// A new found room, entry `no` of the found-rooms list: hands the row to the
// front-end with its answer time.
void SearchRoomFound(std::int32_t no, const char* name, const char* curUser,
                     const char* maxUser, const char* mark);
