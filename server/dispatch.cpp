// The handler of any datagram kind the rendezvous server receives is found
// here. A kind missing from the table is ignored; the handlers themselves are
// in server.cpp.
#include <cstring>

#include "common/datagram.h"
#include "server/server.h"

RendezvousServer::Handler RendezvousServer::HandlerFor(const char* kind) {
    static const struct {
        const char* kind;
        Handler handler;
    } kTable[] = {
        {DG_REGISTER, &RendezvousServer::OnRegister},  // "22"
        {DG_ALIVE, &RendezvousServer::OnAlive},        // "25"
        {DG_LIST, &RendezvousServer::OnList},          // "26"
        {DG_ANNOUNCE, &RendezvousServer::OnAnnounce},  // "27"
    };
    for (const auto& row : kTable)
        if (std::strcmp(row.kind, kind) == 0) return row.handler;
    return nullptr;
}
