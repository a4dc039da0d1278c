// The datagram builders and parsers shared by the client and the server.
#include "common/datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Turns a literal into a std::string so the multi-byte name can be joined with operator+.
std::string S(const char* s) { return std::string(s); }

// Each builder starts with its two-digit kind, and every field ends with "\n" except the last
// field of Join and Room. The Room length counts "abc\n1/5\n-" as 3 + 1 + 3 + 1 + 1 = 9. A
// password flag gives the mark "*" instead of "-".
TEST(Datagram, BuildersProduceTheWireBytes) {
    struct Case {
        std::string built, wire;
    } cases[] = {
        {BuildSearch(), "01"},
        {BuildProbe(), "23"},
        {BuildAlive(), "25"},
        {BuildListRequest(), "26"},
        {BuildRegister("AbCdEfGhIj", "たろう", "58213"), S("22\nAbCdEfGhIj\n") + "たろう" + "\n58213\n"},
        {BuildAddress("10.1.2.3", "51256"), "24\n10.1.2.3\n51256\n"},
        {BuildAnnounce("AbCdEfGhIj", "10.1.2.3", "58213", "bob"),
         "27\nAbCdEfGhIj\n10.1.2.3\n58213\nbob\n"},
        {BuildPresence("AbCdEfGhIj", "10.1.2.3", "58213", "bob"),
         "35\nAbCdEfGhIj\n10.1.2.3\n58213\nbob\n"},
        {BuildJoin(1234, "10.1.2.3", "58213"), "43\n1234\n10.1.2.3\n58213"},
        // A room "abc" with 1 member of 5 and no password: text length 9.
        {BuildRoom("58213", "777", "abc", "1", "5", false), "03\n58213\n777\n9\nabc\n1/5\n-"},
        {BuildRoom("58213", "777", "abc", "2", "10", true), "03\n58213\n777\n10\nabc\n2/10\n*"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.wire);
}

// The optional flag reports whether the answer was cut. A 600-character name gives exactly 511
// bytes. A short name sets the flag back to false rather than leaving it as it was.
TEST(Datagram, RoomAnswerTooLongIsCutTo511) {
    bool cut = false;
    std::string name(600, 'x');
    std::string d = BuildRoom("58213", "1", name.c_str(), "1", "2", false, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(d.size(), 511u);
    BuildRoom("58213", "1", "abc", "1", "2", false, &cut);
    EXPECT_FALSE(cut);
}

// Register needs the kind "22" and three fields: the trip is cut to 10 bytes, the name to 31 and
// the port to 9. In the zero-byte case the 24 bytes include the zero, and nothing after it counts,
// so only the trip remains.
TEST(Datagram, RegisterParsingTable) {
    struct Case {
        std::string wire;
        bool ok;
        const char *trip, *name, *port;
    } cases[] = {
        {"22\nAbCdEfGhIj\nbob\n58213\n", true, "AbCdEfGhIj", "bob", "58213"},
        {"22\nAbCdEfGhIj\nbob\n58213", true, "AbCdEfGhIj", "bob", "58213"},
        // Empty fields collapse: the separators count as one.
        {"22\n\n\nAbCdEfGhIj\n\nbob\n\n58213\n\n", true, "AbCdEfGhIj", "bob", "58213"},
        // Longer fields are cut to their widths.
        {"22\nAbCdEfGhIjKLMN\n" + std::string(40, 'n') + "\n1234567890123\n", true, "AbCdEfGhIj",
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "123456789"},
        // Missing fields: ignored.
        {"22\nAbCdEfGhIj\nbob\n", false, "", "", ""},
        {"22\nAbCdEfGhIj\n\n\n", false, "", "", ""},
        {"22", false, "", "", ""},
        // A zero byte ends the datagram.
        {std::string("22\nAbCdEfGhIj\0\nbob\n58213\n", 24), false, "", "", ""},
        // Another kind, or a first field that is not a two-digit kind.
        {"25\nAbCdEfGhIj\nbob\n58213\n", false, "", "", ""},
        {"221\nAbCdEfGhIj\nbob\n58213\n", false, "", "", ""},
    };
    for (const Case& c : cases) {
        DgRegister r;
        bool ok = ParseRegister(c.wire.data(), c.wire.size(), &r);
        EXPECT_EQ(ok, c.ok) << c.wire;
        // Fields are compared only when both the parser and the table report success.
        if (!ok || !c.ok) continue;
        EXPECT_STREQ(r.trip, c.trip);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_STREQ(r.tcpPort, c.port);
    }
}

TEST(Datagram, CutNeverSplitsADoubleByteCharacter) {
    // 16 double-byte characters: 32 bytes; the name keeps 31, that is 15 whole ones.
    std::string name;
    for (int i = 0; i < 16; ++i) name += "あ";
    ASSERT_EQ(name.size(), 32u);
    std::string wire = "22\nAbCdEfGhIj\n" + name + "\n58213\n";
    DgRegister r;
    ASSERT_TRUE(ParseRegister(wire.data(), wire.size(), &r));
    // Thirty bytes: the 31st byte would start a character that no longer fits.
    EXPECT_EQ(strlen(r.name), 30u);
    EXPECT_EQ(std::string(r.name), name.substr(0, 30));

    char out[5];
    // CopyField returns the number of bytes copied. A 5-byte buffer takes four bytes plus the
    // terminator.
    EXPECT_EQ(CopyField(out, sizeof out, "abcdef", 6), 4u);
    EXPECT_STREQ(out, "abcd");
    // A lone lead byte at the end of a field is copied as it is.
    EXPECT_EQ(CopyField(out, sizeof out, "ab\x82", 3), 3u);
}

// The fields parsed from an Announce rebuild a Presence that parses back to the same values. Each
// parser rejects the other's kind, and an Announce without its name fails.
TEST(Datagram, AnnounceAndPresenceRoundTrip) {
    std::string a = BuildAnnounce("AbCdEfGhIj", "192.168.10.20", "58213", "はなこ");
    DgAnnounce pa;
    ASSERT_TRUE(ParseAnnounce(a.data(), a.size(), &pa));
    EXPECT_STREQ(pa.trip, "AbCdEfGhIj");
    EXPECT_STREQ(pa.addr, "192.168.10.20");
    EXPECT_STREQ(pa.tcpPort, "58213");
    EXPECT_STREQ(pa.name, "はなこ");
    std::string p = BuildPresence(pa.trip, pa.addr, pa.tcpPort, pa.name);
    DgPresence pp;
    ASSERT_TRUE(ParsePresence(p.data(), p.size(), &pp));
    EXPECT_STREQ(pp.addr, "192.168.10.20");
    EXPECT_STREQ(pp.name, "はなこ");
    EXPECT_FALSE(ParsePresence(a.data(), a.size(), &pp));
    std::string shortOne = "27\nAbCdEfGhIj\n1.2.3.4\n58213\n";
    EXPECT_FALSE(ParseAnnounce(shortOne.data(), shortOne.size(), &pa));
}

TEST(Datagram, RoomAnswerParsing) {
    std::string d = BuildRoom("58213", "31999", "部屋abc", "3", "10", true);
    DgRoom r;
    ASSERT_TRUE(ParseRoom(d.data(), d.size(), &r));
    EXPECT_STREQ(r.port, "58213");
    EXPECT_STREQ(r.roomId, "31999");
    EXPECT_STREQ(r.name, "部屋abc");
    EXPECT_STREQ(r.curUser, "3");
    EXPECT_STREQ(r.maxUser, "10");
    EXPECT_STREQ(r.mark, "*");
    // The block is everything after the length field, and its length matches the length field.
    EXPECT_EQ(std::string(r.block), "部屋abc\n3/10\n*");
    EXPECT_EQ((size_t)atoi(r.textLen), strlen(r.block));
    // A text length larger than what came keeps only what came.
    std::string lying = "03\n58213\n1\n500\nabc\n1/5\n-";
    ASSERT_TRUE(ParseRoom(lying.data(), lying.size(), &r));
    EXPECT_EQ(std::string(r.block), "abc\n1/5\n-");
    std::string cut = "03\n58213\n1\n9\nabc\n1/5";
    // A room answer that ends before the mark does not parse.
    EXPECT_FALSE(ParseRoom(cut.data(), cut.size(), &r));
}

// Join and Address parse back what was built, and an Address without its port fails. DatagramKind
// copies the first two characters into a 3-byte buffer and fails on empty input or a datagram of
// breaks only.
TEST(Datagram, JoinAndAddressParsing) {
    std::string j = BuildJoin(42, "10.0.0.7", "58213");
    DgJoin pj;
    ASSERT_TRUE(ParseJoin(j.data(), j.size(), &pj));
    EXPECT_STREQ(pj.roomId, "42");
    EXPECT_STREQ(pj.addr, "10.0.0.7");
    EXPECT_STREQ(pj.port, "58213");
    std::string a = BuildAddress("10.0.0.8", "51256");
    DgAddress pa;
    ASSERT_TRUE(ParseAddress(a.data(), a.size(), &pa));
    EXPECT_STREQ(pa.addr, "10.0.0.8");
    EXPECT_STREQ(pa.port, "51256");
    EXPECT_FALSE(ParseAddress("24\n10.0.0.8\n", 12, &pa));
    char kind[3];
    EXPECT_TRUE(DatagramKind("23", 2, kind));
    EXPECT_STREQ(kind, "23");
    EXPECT_FALSE(DatagramKind("", 0, kind));
    EXPECT_FALSE(DatagramKind("\n\n", 2, kind));
}

}  // namespace
