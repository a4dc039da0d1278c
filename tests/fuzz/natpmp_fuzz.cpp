// Fuzz target: what a gateway answers to NAT-PMP requests. The first byte of
// the input chooses the request (the external address, or a TCP or UDP
// mapping, a deletion or not); the rest is the answer. The parser must read
// no byte beyond it, and what it believes must be possible: an external
// address that is not 0.0.0.0, loopback or multicast, an external port and a
// lifetime other than 0 for a mapping asked with a lifetime, the internal
// port of the request.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "transport/addrclass.h"
#include "transport/natpmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> answer(data + 1, data + size);
    if ((data[0] & 3) == 0) {
        natpmp::AddressAnswer a = natpmp::ParseAddressAnswer(answer.data(), answer.size());
        if (a.kind == natpmp::AnswerKind::Done) {
            if (answer.size() != natpmp::kAddressAnswerSize) fuzz::Broken("address answer of another size");
            if (IsImpossibleExternal(a.externalAddr)) fuzz::Broken("an impossible address believed");
        }
        return 0;
    }
    natpmp::MapRequest r;
    r.opcode = (data[0] & 1) ? natpmp::kOpMapUdp : natpmp::kOpMapTcp;
    r.internalPort = (data[0] & 2) ? 58214 : 51256;
    r.suggestedPort = r.internalPort;
    r.lifetime = (data[0] & 4) ? 0 : 3600;
    natpmp::MapAnswer a = natpmp::ParseMapAnswer(r, answer.data(), answer.size());
    if (a.kind == natpmp::AnswerKind::Done) {
        if (answer.size() != natpmp::kMapAnswerSize) fuzz::Broken("map answer of another size");
        if (answer[1] != 0x80 + r.opcode) fuzz::Broken("another opcode taken");
        if (((unsigned)answer[8] << 8 | answer[9]) != r.internalPort) fuzz::Broken("another port taken");
        if (r.lifetime != 0 && (a.externalPort == 0 || a.lifetime == 0))
            fuzz::Broken("port or lifetime 0 believed");
    }
    return 0;
}
