// The console's side of file transfer: the offers and own publications seen in
// the rooms (numbered for the commands), the progress of running transfers,
// the rows of the transfer window as a table, and the commands that act on
// them.
#pragma once

#include <cstdint>
#include <string>

#include "base/frontend.h"

// What the front-end's events hand over (frontend_cli.cpp).
// A notice printed as line `lineId` of room `roomNo`.
void TransfersOnNotice(std::int32_t roomNo, long lineId, const RoomLineInfo& line);
void TransfersOnLinkChanged(std::int32_t roomNo, long lineId, const char* link,
                            const char* wordBefore);
void TransfersOnProgress(std::int32_t roomNo, long lineId, const char* bar);
void TransfersOnRowAdded(int row, const char* count, const char* fileName, const char* peer,
                         const char* task);
void TransfersOnRowTask(int row, const char* task);
void TransfersOnRowProgress(int row, const char* count, int percent, const char* remaining,
                            const char* rate);
void TransfersOnRowFinished(int row);
// Room `roomNo` closed: its offers and publications can no longer be used.
void TransfersOnRoomClosed(std::int32_t roomNo);
// Registers what the console shows while a hash is computed.
void TransfersInit();

// A path typed on the console (Shift-JIS) as the engine takes it: without
// quotes, "~/" expanded, absolute, with "\" between the folders.
std::string CliEnginePath(const std::string& path);

// The commands.
void CmdPublish(const std::string& args);
void CmdOffers(const std::string& args);
void CmdFetch(const std::string& args);
void CmdStop(const std::string& args);
void CmdUnpublish(const std::string& args);
void CmdTransfers(const std::string& args);
void CmdSet(const std::string& args);
