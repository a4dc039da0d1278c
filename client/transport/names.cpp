// The name exchange "08" / "09".
#include "transport/names.h"

#include <cstdio>
#include <cstring>

#include "base/memtrip.h"
#include "base/myrecord.h"
#include "base/packetfield.h"
#include "base/reports.h"
#include "common/datagram.h"
#include "platform/platform.h"
#include "transport/connections.h"
#include "transport/hooks.h"
#include "transport/packet.h"
#include "transport/portmap.h"

namespace {

// "%s\n%s\n%s" of the own name, trip and chat port (the one the peer at
// the other end of `sock` reaches).
void OwnNameBody(plat::Socket sock, char* out, size_t size) {
    // DecryptTrip fills the own trip into the local buffer.
    char trip[32] = "";
    DecryptTrip(trip);
    char ip[41] = "", port[12] = "";
    // When `sock` has no entry, ip and port stay empty.
    CULAddress(sock, ip, sizeof ip, port, sizeof port);
    // The port sent is the TCP port that AddressToTell gives for the peer's address, so the peer
    // is told the port it can reach.
    std::snprintf(out, size, "%s\n%s\n%s", g_my.name, trip, AddressToTell(ip).tcpPort);
}

}  // namespace

void sendNameAndTrip(plat::Socket sock) {
    // The 96-byte body caps name, trip and port together. snprintf truncates anything longer.
    char body[96];
    OwnNameBody(sock, body, sizeof body);
    if (SendEncryptedPacket(sock, "08", body, (int)std::strlen(body)) < 0)
        ReportShort("sendNameAndTrip()エラー", plat::SockError());
}

bool recvNameAndTrip(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    // A message body is built from the name, the trip and the port, with fields read in order. Any
    // missing field stops the handler with false, before anything is stored or answered.
    char name[32], trip[11], port[10];
    if (!Field(r, name, "recvNameAndTrip()", 1) || !Field(r, trip, "recvNameAndTrip()", 2) ||
        !Field(r, port, "recvNameAndTrip()", 3))
        return false;
    // The result is not checked. When the entry is gone, nothing is stored, and "09" is still sent
    // with an empty address lookup.
    SetCULNameTripPort(sock, name, trip, port);

    char out[96];
    OwnNameBody(sock, out, sizeof out);
    if (SendEncryptedPacket(sock, "09", out, (int)std::strlen(out)) < 0)
        ReportShort("recvNameAndTrip()エラー", plat::SockError());
    // Always false: the handler never removes the entry, even when its send fails.
    return false;
}

bool recvNameAndTripSendRequest(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char name[32], trip[11], port[10];
    const char* h = "recvNameAndTripSendRequest()";
    if (!Field(r, name, h, 1) || !Field(r, trip, h, 2) || !Field(r, port, h, 3)) return false;
    SetCULNameTripPort(sock, name, trip, port);
    const TransportHooks& hooks = TransportHooksInUse();
    // The hook's result is passed back as the handler's, so true from it means the connection and
    // entry are gone. With no hook installed, the entry is kept.
    return hooks.connectionNamed ? hooks.connectionNamed(sock) : false;
}
