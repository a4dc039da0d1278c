// How transfers tell the user what happens, from any thread: lines in a
// room's chat log, rows of the transfer window and message boxes. Workers
// never call the front-end themselves; these post the call to the main thread
// (in order), where the front-end runs.
#pragma once

#include <cstdint>
#include <functional>

// A notice of kind `plainTail` in room `roomNo` (nothing outside rooms).
// `onLine`, when given, gets the line's id on the main thread (-1 when the
// room has no window).
void PostNotice(std::int32_t roomNo, const char* text, int plainTail,
                std::function<void(long lineId)> onLine = nullptr);
// A new row of the transfer window; its number.
int AddTransferRow(const char* count, const char* fileName, const char* peer, const char* task);
void PostRowTask(int row, const char* task);
void PostRowFinished(int row);
// A message box, shown on the main thread (the worker does not wait).
void PostBox(const char* text, const char* title, unsigned flags);
