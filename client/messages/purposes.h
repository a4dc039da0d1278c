// What the connections that messages open are for: the purposes messages give
// an entry of the connection table (CULNode::nType, transport/connections.h),
// and the table functions that go by them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rooms/purposes.h"

constexpr std::int32_t CUL_SIMPLE_MESSAGE = 3;       // carries a simple message (its pending text)
constexpr std::int32_t CUL_SIMPLE_MESSAGE_FILE = 4;  // asks a message's sender for its attachment
constexpr std::int32_t CUL_FRIEND_REQUEST = 5;       // asks for the friend key swap

// The text the message connection `sock` sends once the names are exchanged;
// false when `sock` is not a message connection.
bool SetPendingText(plat::Socket sock, const char* text);
// The file ID an attachment connection asks for (read back with
// TakePendingNumber); false when `sock` is not one.
bool SetPendingNumber(plat::Socket sock, std::int32_t n);

// The lines of the connection chooser of the simple-message sender: "%d: %s(%s)"
// of socket, name and trip for every entry not made for a simple message, a
// simple-message file or a friend request.
void CULChooserLines(std::vector<std::string>* out);
