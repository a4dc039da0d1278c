// Fuzz target: datagrams arriving at the rendezvous server go through its
// datagram table (RendezvousServer::HandleDatagram): registrations, answers
// to the probe, list requests, announcements to relay.
//
// Input: records separated by two NUL bytes, each a selector byte and one
// datagram. Selector bits 0-2 choose the source among eight endpoints (the
// server's own among them), bit 3 runs a probe round before the datagram,
// bits 4-7 move the clock of the list limit on by that many seconds.
//
// Checked on every input: nothing is ever sent to the server's own endpoint,
// and no address holds more entries than the limit allows.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "server/server.h"

namespace {

const char kOwnIp[] = "127.0.0.1";
const unsigned kOwnPort = 58215;

const char* const kSources[8][2] = {
    {"127.0.0.2", "51256"}, {"127.0.0.2", "40000"}, {"127.0.0.3", "51256"},
    {"127.0.0.1", "58215"},  // the server itself
    {"127.0.0.4", "1"},     {"127.0.0.5", "65535"}, {"127.0.0.2", "40001"},
    {"127.0.0.1", "51256"},
};

class QuietView : public ServerView {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietView view;
    RendezvousServer server(&view);
    server.SetOwnEndpoint(kOwnIp, kOwnPort);
    ServerLimits limits;
    limits.listIntervalMs = 3000;
    limits.listBurst = 2;
    limits.maxClientsPerAddress = 3;
    server.SetLimits(limits);
    std::uint64_t now = 1000000;
    server.SetClock([&now] { return now; });
    size_t sends = 0;
    server.SetSender([&sends](const char* d, int n, const char* ip, unsigned port) {
        if (n <= 0 || !d) fuzz::Broken("an empty datagram was sent");
        if (std::strcmp(ip, kOwnIp) == 0 && port == kOwnPort)
            fuzz::Broken("the server sent to itself");
        ++sends;
    });

    for (const fuzz::Record& r : fuzz::SplitRecords(data, size)) {
        now += 1000u * (r.sel >> 4);
        if (r.sel & 8) server.Tick();
        const char* const* src = kSources[r.sel & 7];
        server.HandleDatagram(r.bytes.data(), (int)r.bytes.size(), src[0], src[1]);
        for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
            if (server.registry().CountFrom(ip) > limits.maxClientsPerAddress)
                fuzz::Broken("an address holds more entries than its limit");
    }
    return 0;
}
