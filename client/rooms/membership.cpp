// Membership changes caused by connections going away.
#include "rooms/membership.h"

#include "rooms/lists.h"

void ReportMemberLeft(std::int32_t roomNo, const char* label, plat::Socket sock) {
    if (RemoveMember(sock, roomNo)) RefreshMemberCount(roomNo);
}
