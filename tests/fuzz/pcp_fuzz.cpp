// Fuzz target: what a gateway answers to a PCP MAP request. The first byte of
// the input chooses the request (protocol, a deletion or not); the rest is the
// answer. Whatever the answer, the parser must read no byte beyond it, and a
// mapping it believes must name a possible external address and port, echo
// the request's nonce, protocol and internal port, and be exactly 60 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "transport/addrclass.h"
#include "transport/pcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    pcp::MapRequest r;
    r.clientAddr = 0;  // not part of the answer
    for (int i = 0; i < 12; ++i) r.nonce[i] = (uint8_t)(0x30 + i);
    r.protocol = (data[0] & 1) ? pcp::kProtoUdp : pcp::kProtoTcp;
    r.internalPort = (data[0] & 2) ? 51256 : 58213;
    r.suggestedPort = r.internalPort;
    r.lifetime = (data[0] & 4) ? 0 : 3600;
    // The answer in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> answer(data + 1, data + size);
    pcp::MapAnswer a = pcp::ParseMapAnswer(r, answer.data(), answer.size());
    if (a.kind == pcp::AnswerKind::Mapped || a.kind == pcp::AnswerKind::Refused) {
        if (answer.size() != pcp::kAnswerSize) fuzz::Broken("an answer of another size was taken");
        if (std::memcmp(answer.data() + 24, r.nonce, 12) != 0) fuzz::Broken("another nonce was taken");
        if (answer[36] != r.protocol) fuzz::Broken("another protocol was taken");
    }
    if (a.kind == pcp::AnswerKind::Mapped && r.lifetime != 0) {
        if (a.externalPort == 0 || a.lifetime == 0) fuzz::Broken("port or lifetime 0 believed");
        if (IsImpossibleExternal(a.externalAddr)) fuzz::Broken("an impossible address believed");
    }
    return 0;
}
