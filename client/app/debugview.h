// The texts of the debug view (dialog 115, "でばっぐる～む"): the engine's lists
// as records, one function per list. Each returns the records of every entry
// followed by the closing "----------------------" line, or the list's empty
// line. Shift-JIS with "\r\n" line breaks; main thread.
#pragma once

#include <string>

// "======...\r\n", the time now as ctime() writes it, and `title`.
std::string DebugHeader(const char* title);

// The room list; with `members` every occupied member slot follows its room.
std::string DebugRoomRecords(bool members);
// The rooms found by the search.
std::string DebugTempRoomRecords();
// The connection table.
std::string DebugConnectionRecords();
// g_my (the trip decrypted; the private key is never shown).
std::string DebugMyRecord();
// The transfer list (taken under the file lists' lock).
std::string DebugTransferRecords();
// The published-file list (taken under the file lists' lock).
std::string DebugPublishedRecords();
