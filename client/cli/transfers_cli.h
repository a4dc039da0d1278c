// The console's side of file transfer: the offers and own publications seen in
// the rooms (numbered for the commands), the progress of running transfers
// (rooms' and messages' alike), the transfers of the run as a table, and the
// commands that act on them.
#pragma once

#include <cstdint>
#include <string>

#include "base/frontend.h"

// What the front-end's events hand over (frontend_cli.cpp).
void TransfersOnOfferShown(const OfferInfo& offer);
void TransfersOnOfferChanged(const OfferInfo& offer);
void TransfersOnStarted(const TransferInfo& t);
void TransfersOnProgress(const TransferInfo& t);
void TransfersOnTask(const TransferInfo& t);
void TransfersOnEnded(const TransferInfo& t);
// Room `roomNo` closed: its offers and publications can no longer be used.
void TransfersOnRoomClosed(std::int32_t roomNo);
// Registers what the console shows while a hash is computed.
void TransfersInit();

// The commands.
void CmdPublish(const std::string& args);
void CmdOffers(const std::string& args);
void CmdFetch(const std::string& args);
void CmdStop(const std::string& args);
void CmdUnpublish(const std::string& args);
void CmdTransfers(const std::string& args);
void CmdSet(const std::string& args);
