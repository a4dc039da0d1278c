// The progress tick of file transfers (timer 122, once a second).
#pragma once

#include <cstdint>
#include <string>

// Updates the transfer window's rows and totals and the progress lines, and
// marks transfers whose display reached 100 % done. Removes sending entries
// whose data request has not come within a minute, and accepted file
// connections that sent none.
void ProgressTick();

// Transfer `tfid` has moved its last byte (any thread): its tick runs on the
// main thread at once, so that it is shown at 100 % and marked done without
// waiting for the next second.
void RequestFinalTick(std::int32_t tfid);

// The progress line's 20 characters: ten squares ("■" per full 10 %, "□"
// else) and " %05ldkB/s" of `moved` bytes in the last second; at 100 % the
// full bar with 00000kB/s.
std::string ProgressBar(int percent, std::uint32_t moved);
