// The gateway protocols of the port mapping: PCP MAP and NAT-PMP requests
// byte for byte as the RFCs lay them out, and the strict reading of answers
// (another size, version, opcode, port or nonce is dropped; an impossible
// external address or port is not believed).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "transport/addrclass.h"
#include "transport/natpmp.h"
#include "transport/pcp.h"

namespace {

// A parse failure is recorded as a test failure, and 0 is returned, so the case is reported rather
// than skipped.
std::uint32_t A(const char* dotted) {
    std::uint32_t a = 0;
    EXPECT_TRUE(plat::ParseIPv4(dotted, &a)) << dotted;
    return a;
}

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Address kinds
// ---------------------------------------------------------------------------

TEST(AddressClass, PrivateRangesAndImpossibleExternals) {
    struct Case {
        const char* addr;
        bool isPrivate;
        bool impossible;
    } cases[] = {
        {"10.0.0.1", true, false},        {"10.255.255.255", true, false},
        {"11.0.0.1", false, false},       {"172.16.0.1", true, false},
        {"172.31.255.254", true, false},  {"172.32.0.1", false, false},
        {"172.15.255.255", false, false}, {"192.168.1.2", true, false},
        {"192.169.0.1", false, false},    {"100.64.0.1", true, false},
        {"100.127.255.255", true, false}, {"100.128.0.1", false, false},
        {"100.1.0.2", false, false},      {"198.18.0.1", true, false},
        {"198.19.255.255", true, false},  {"198.20.0.1", false, false},
        {"169.254.3.4", true, false},     {"127.0.0.1", true, true},
        {"0.0.0.0", true, true},          {"224.0.0.1", false, true},
        {"239.192.1.2", false, true},     {"255.255.255.255", false, true},
        {"8.8.8.8", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPrivateAddress(A(c.addr)), c.isPrivate) << c.addr;
        EXPECT_EQ(IsImpossibleExternal(A(c.addr)), c.impossible) << c.addr;
    }
    EXPECT_TRUE(SameSubnet(A("192.168.1.77"), A("192.168.1.2"), A("255.255.255.0")));
    EXPECT_FALSE(SameSubnet(A("192.168.2.77"), A("192.168.1.2"), A("255.255.255.0")));
    EXPECT_TRUE(SameSubnet(A("10.9.8.7"), A("10.0.0.1"), A("255.0.0.0")));
}

// ---------------------------------------------------------------------------
// PCP
// ---------------------------------------------------------------------------

pcp::MapRequest PcpRequest(unsigned protocol = pcp::kProtoTcp, std::uint32_t lifetime = 3600) {
    // Nonce bytes 0xA0 to 0xAB and port 58213 are the values PcpAnswer echoes, so the parser's
    // matching can be tested byte by byte.
    pcp::MapRequest r;
    r.clientAddr = A("192.168.1.20");
    for (int i = 0; i < 12; ++i) r.nonce[i] = (std::uint8_t)(0xA0 + i);
    r.protocol = protocol;
    r.internalPort = 58213;
    r.suggestedPort = 58213;
    r.lifetime = lifetime;
    return r;
}

// The answer a gateway gives to PcpRequest(): success, lifetime 1800,
// external 100.1.0.1:40000.
Bytes PcpAnswer() {
    // The answer is 60 bytes: a 24-byte header and a 36-byte MAP body. Byte 1 is 0x81, the answer
    // bit plus opcode MAP; bytes 24 to 35 carry the nonce, byte 36 the protocol, 40 to 43 the
    // ports, and 44 to 59 the external address in IPv4-mapped form.
    Bytes b(60, 0);
    b[0] = 2;
    b[1] = 0x81;
    b[3] = 0;                                  // success
    b[6] = 0x07, b[7] = 0x08;                  // lifetime 1800
    b[11] = 9;                                 // epoch 9
    for (int i = 0; i < 12; ++i) b[24 + i] = (std::uint8_t)(0xA0 + i);
    b[36] = 6;                                 // TCP
    b[40] = 58213 >> 8, b[41] = 58213 & 0xFF;  // internal port
    b[42] = 40000 >> 8, b[43] = 40000 & 0xFF;  // external port
    // The two 0xFF bytes make the ::ffff: prefix of an IPv4-mapped address.
    b[54] = b[55] = 0xFF;
    b[56] = 100, b[57] = 1, b[58] = 0, b[59] = 1;
    return b;
}

TEST(PcpCodec, RequestIsTheSixtyBytesOfRfc6887) {
    std::uint8_t out[pcp::kRequestSize];
    // Filling with 0xEE first proves that BuildMapRequest writes all 60 bytes, reserved ones
    // included.
    std::memset(out, 0xEE, sizeof out);
    pcp::BuildMapRequest(PcpRequest(pcp::kProtoUdp, 7200), out);
    // Worked values: 7200 is 0x1C20, 58213 is 0xE365, UDP is protocol 17, and the suggested
    // external address is ::ffff:0.0.0.0.
    const std::uint8_t expected[60] = {
        2, 1, 0, 0, 0, 0, 0x1C, 0x20,                              // version, MAP, lifetime 7200
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 20,  // ::ffff:192.168.1.20
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,  // nonce
        17, 0, 0, 0,                                               // UDP
        0xE3, 0x65, 0xE3, 0x65,                                    // ports 58213, 58213
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0,       // any external address
    };
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof expected));
}

TEST(PcpCodec, AGoodAnswerGivesTheExternalAddressPortAndLifetime) {
    Bytes b = PcpAnswer();
    pcp::MapAnswer a = pcp::ParseMapAnswer(PcpRequest(), b.data(), b.size());
    ASSERT_EQ(a.kind, pcp::AnswerKind::Mapped);
    EXPECT_EQ(a.externalAddr, A("100.1.0.1"));
    EXPECT_EQ(a.externalPort, 40000u);
    EXPECT_EQ(a.lifetime, 1800u);
    EXPECT_EQ(a.epoch, 9u);
}

TEST(PcpCodec, AnswersThatDoNotFitTheRequestAreDropped) {
    // Each case changes one field of a good answer. The parser needs exactly 60 bytes, so even an
    // appended option fails, and it needs the answer bit, the MAP opcode, and the request's nonce,
    // protocol and internal port. The external address must be IPv4-mapped and not an impossible
    // external. A zero port or lifetime fails only because this request asks for 3600 seconds.
    struct Case {
        const char* what;
        void (*change)(Bytes&);
    } cases[] = {
        {"one byte short", [](Bytes& b) { b.pop_back(); }},
        {"one byte more", [](Bytes& b) { b.push_back(0); }},
        {"an option appended", [](Bytes& b) { b.insert(b.end(), {1, 0, 0, 0}); }},
        {"version 3", [](Bytes& b) { b[0] = 3; }},
        {"a request, not an answer", [](Bytes& b) { b[1] = 0x01; }},
        {"opcode PEER", [](Bytes& b) { b[1] = 0x82; }},
        {"another nonce", [](Bytes& b) { b[30] ^= 1; }},
        {"UDP for a TCP request", [](Bytes& b) { b[36] = 17; }},
        {"another internal port", [](Bytes& b) { b[41] ^= 1; }},
        {"external 0.0.0.0", [](Bytes& b) { b[56] = b[57] = b[58] = b[59] = 0; }},
        {"external loopback", [](Bytes& b) { b[56] = 127, b[59] = 1; }},
        {"external multicast", [](Bytes& b) { b[56] = 224; }},
        {"external broadcast", [](Bytes& b) { b[56] = b[57] = b[58] = b[59] = 255; }},
        {"external IPv6", [](Bytes& b) { b[44] = 0x20, b[45] = 0x01; }},
        {"external port 0", [](Bytes& b) { b[42] = b[43] = 0; }},
        {"lifetime 0", [](Bytes& b) { b[6] = b[7] = 0; }},
    };
    for (const Case& c : cases) {
        Bytes b = PcpAnswer();
        c.change(b);
        pcp::MapAnswer a = pcp::ParseMapAnswer(PcpRequest(), b.data(), b.size());
        EXPECT_EQ(a.kind, pcp::AnswerKind::Invalid) << c.what;
    }
}

TEST(PcpCodec, RefusalsAndOlderGateways) {
    Bytes refused = PcpAnswer();
    // A non-zero result code is kept in result, and the kind becomes Refused.
    refused[3] = 2;  // NOT_AUTHORIZED
    pcp::MapAnswer a = pcp::ParseMapAnswer(PcpRequest(), refused.data(), refused.size());
    EXPECT_EQ(a.kind, pcp::AnswerKind::Refused);
    EXPECT_EQ(a.result, 2u);
    // A refusal is still matched by its nonce.
    refused[25] ^= 1;
    EXPECT_EQ(pcp::ParseMapAnswer(PcpRequest(), refused.data(), refused.size()).kind,
              pcp::AnswerKind::Invalid);

    // A NAT-PMP gateway's "unsupported version", and a PCP version 1 header.
    const std::uint8_t natpmp[8] = {0, 0x81, 0, 1, 0, 0, 0, 5};
    // This is the 8-byte answer a NAT-PMP gateway gives: version 0, opcode 0x81, result 1. Like
    // the 24-byte version 1 header after it, it is classed as OldVersion, so the caller can fall
    // back to the older protocol.
    EXPECT_EQ(pcp::ParseMapAnswer(PcpRequest(), natpmp, 8).kind, pcp::AnswerKind::OldVersion);
    Bytes v1(24, 0);
    v1[0] = 1, v1[1] = 0x81, v1[3] = 1;
    EXPECT_EQ(pcp::ParseMapAnswer(PcpRequest(), v1.data(), v1.size()).kind,
              pcp::AnswerKind::OldVersion);
    // The same 8 bytes with another result code is nothing we know.
    const std::uint8_t other[8] = {0, 0x81, 0, 2, 0, 0, 0, 5};
    // Only result 1 in that shape means an older gateway; result 2 is Invalid.
    EXPECT_EQ(pcp::ParseMapAnswer(PcpRequest(), other, 8).kind, pcp::AnswerKind::Invalid);
}

TEST(PcpCodec, ADeletionIsAnsweredWithLifetimeZero) {
    Bytes b = PcpAnswer();
    b[6] = b[7] = 0;
    b[42] = b[43] = 0;
    // With a request lifetime of 0, an answer carrying lifetime 0 and external port 0 is taken as
    // Mapped. The same bytes are rejected when the request asked for 3600.
    pcp::MapAnswer a = pcp::ParseMapAnswer(PcpRequest(pcp::kProtoTcp, 0), b.data(), b.size());
    EXPECT_EQ(a.kind, pcp::AnswerKind::Mapped);
    EXPECT_EQ(a.lifetime, 0u);
}

// ---------------------------------------------------------------------------
// NAT-PMP
// ---------------------------------------------------------------------------

natpmp::MapRequest NatRequest(unsigned op = natpmp::kOpMapTcp, std::uint32_t lifetime = 3600) {
    // Port 58214 encodes as 0xE366, which NatMapAnswer echoes in bytes 8 and 9.
    natpmp::MapRequest r;
    r.opcode = op;
    r.internalPort = 58214;
    r.suggestedPort = 58214;
    r.lifetime = lifetime;
    return r;
}

Bytes NatMapAnswer() {  // success: external port 41000, lifetime 3600, epoch 77
    // Layout: version 0, opcode 0x82 (128 plus TCP map 2), result in bytes 2 and 3, epoch 77 in
    // bytes 4 to 7, internal port, external port, and lifetime 0x0E10, which is 3600.
    return Bytes{0, 0x82, 0, 0, 0, 0, 0, 77, 0xE3, 0x66, 41000 >> 8, 41000 & 0xFF, 0, 0, 0x0E, 0x10};
}
Bytes NatAddressAnswer() {  // success: 100.1.0.1
    // Opcode 0x80 answers the address request, and the external address is in bytes 8 to 11.
    return Bytes{0, 0x80, 0, 0, 0, 0, 0, 77, 100, 1, 0, 1};
}

TEST(NatPmpCodec, RequestsAreTheBytesOfRfc6886) {
    std::uint8_t out[12];
    // The address request uses only two bytes, version 0 and opcode 0.
    natpmp::BuildAddressRequest(out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    natpmp::BuildMapRequest(NatRequest(natpmp::kOpMapUdp, 7200), out);
    // Layout: version 0, opcode 1 (UDP map), two reserved bytes, internal and suggested port
    // 0xE366, and lifetime 7200, which is 0x1C20.
    const std::uint8_t expected[12] = {0, 1, 0, 0, 0xE3, 0x66, 0xE3, 0x66, 0, 0, 0x1C, 0x20};
    EXPECT_EQ(0, std::memcmp(out, expected, 12));
}

TEST(NatPmpCodec, GoodAnswers) {
    Bytes b = NatAddressAnswer();
    natpmp::AddressAnswer ad = natpmp::ParseAddressAnswer(b.data(), b.size());
    ASSERT_EQ(ad.kind, natpmp::AnswerKind::Done);
    EXPECT_EQ(ad.externalAddr, A("100.1.0.1"));
    EXPECT_EQ(ad.epoch, 77u);
    b = NatMapAnswer();
    natpmp::MapAnswer m = natpmp::ParseMapAnswer(NatRequest(), b.data(), b.size());
    ASSERT_EQ(m.kind, natpmp::AnswerKind::Done);
    EXPECT_EQ(m.externalPort, 41000u);
    EXPECT_EQ(m.lifetime, 3600u);
}

TEST(NatPmpCodec, MapAnswersThatDoNotFitAreDroppedOrNotBelieved) {
    // A map answer must be exactly 16 bytes and carry opcode 0x80 plus the request's opcode, so
    // 0x81 fails for a TCP request. It must echo the internal port. A refusal counts even in the
    // 8-byte short form, but not when it names another port. A success needs the full 16 bytes.
    struct Case {
        const char* what;
        void (*change)(Bytes&);
        natpmp::AnswerKind kind;
    } cases[] = {
        {"unchanged", [](Bytes&) {}, natpmp::AnswerKind::Done},
        {"one byte short", [](Bytes& b) { b.pop_back(); }, natpmp::AnswerKind::Invalid},
        {"one byte more", [](Bytes& b) { b.push_back(0); }, natpmp::AnswerKind::Invalid},
        {"version 2", [](Bytes& b) { b[0] = 2; }, natpmp::AnswerKind::Invalid},
        {"the UDP opcode", [](Bytes& b) { b[1] = 0x81; }, natpmp::AnswerKind::Invalid},
        {"a request", [](Bytes& b) { b[1] = 2; }, natpmp::AnswerKind::Invalid},
        {"another internal port", [](Bytes& b) { b[9] ^= 1; }, natpmp::AnswerKind::Invalid},
        {"external port 0", [](Bytes& b) { b[10] = b[11] = 0; }, natpmp::AnswerKind::Invalid},
        {"lifetime 0", [](Bytes& b) { b[14] = b[15] = 0; }, natpmp::AnswerKind::Invalid},
        {"refused", [](Bytes& b) { b[3] = 2; }, natpmp::AnswerKind::Refused},
        {"refused, short form", [](Bytes& b) { b[3] = 4, b.resize(8); }, natpmp::AnswerKind::Refused},
        {"success, short form", [](Bytes& b) { b.resize(8); }, natpmp::AnswerKind::Invalid},
        {"refused for another port", [](Bytes& b) { b[3] = 2, b[9] ^= 1; }, natpmp::AnswerKind::Invalid},
    };
    for (const Case& c : cases) {
        Bytes b = NatMapAnswer();
        c.change(b);
        EXPECT_EQ(natpmp::ParseMapAnswer(NatRequest(), b.data(), b.size()).kind, c.kind) << c.what;
    }
}

TEST(NatPmpCodec, AddressAnswersThatDoNotFitAreDroppedOrNotBelieved) {
    // An address answer must be exactly 12 bytes with version 0 and opcode 0x80. Impossible
    // externals are rejected, while a private address such as 10.x is accepted as reported. An
    // 8-byte refusal is Refused.
    struct Case {
        const char* what;
        void (*change)(Bytes&);
        natpmp::AnswerKind kind;
    } cases[] = {
        {"one byte short", [](Bytes& b) { b.pop_back(); }, natpmp::AnswerKind::Invalid},
        {"one byte more", [](Bytes& b) { b.push_back(0); }, natpmp::AnswerKind::Invalid},
        {"version 1", [](Bytes& b) { b[0] = 1; }, natpmp::AnswerKind::Invalid},
        {"a map opcode", [](Bytes& b) { b[1] = 0x82; }, natpmp::AnswerKind::Invalid},
        {"0.0.0.0", [](Bytes& b) { b[8] = b[9] = b[10] = b[11] = 0; }, natpmp::AnswerKind::Invalid},
        {"loopback", [](Bytes& b) { b[8] = 127; }, natpmp::AnswerKind::Invalid},
        {"multicast", [](Bytes& b) { b[8] = 239; }, natpmp::AnswerKind::Invalid},
        {"private is a fact, not a lie", [](Bytes& b) { b[8] = 10; }, natpmp::AnswerKind::Done},
        {"refused, short form", [](Bytes& b) { b[3] = 3, b.resize(8); }, natpmp::AnswerKind::Refused},
    };
    for (const Case& c : cases) {
        Bytes b = NatAddressAnswer();
        c.change(b);
        EXPECT_EQ(natpmp::ParseAddressAnswer(b.data(), b.size()).kind, c.kind) << c.what;
    }
}

TEST(NatPmpCodec, ADeletionIsAnsweredWithPortAndLifetimeZero) {
    Bytes b = NatMapAnswer();
    // Zeroing bytes 10 to 15 clears the external port and the lifetime, which is what a gateway
    // sends back for a request with lifetime 0.
    b[10] = b[11] = b[12] = b[13] = b[14] = b[15] = 0;
    EXPECT_EQ(natpmp::ParseMapAnswer(NatRequest(natpmp::kOpMapTcp, 0), b.data(), b.size()).kind,
              natpmp::AnswerKind::Done);
}

}  // namespace
