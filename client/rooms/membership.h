// Membership changes caused by connections going away.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The chat connection `sock`, which served room `roomNo`, has closed; `label`
// is the peer's "%s(%s)" name and trip. Frees the member's slot in the room,
// refreshes the member count and writes the departure to the room's log.
void ReportMemberLeft(std::int32_t roomNo, const char* label, plat::Socket sock);
