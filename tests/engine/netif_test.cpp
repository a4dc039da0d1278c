// The machine's own addresses: "myip.txt", the interface list text and the
// address look-ups.
#include <string>
#include <vector>

#include "common/nic.h"
#include "shell_fixture.h"
#include "transport/netif.h"

namespace shell_test {
namespace {

using NetifTest = ShellTest;

// Only the index, description and address list are set; the rest of the Interface keeps its
// default values, and the address vector is moved in rather than copied.
plat::Interface Iface(unsigned index, const char* desc, std::vector<std::string> addresses) {
    plat::Interface i;
    i.index = index;
    i.description = desc;
    i.addresses = std::move(addresses);
    return i;
}

TEST_F(NetifTest, InterfaceAddressSkipsZeroAndTakesTheLast) {
    char out[64];
    EXPECT_TRUE(GetNIC(Iface(1, "a", {"10.0.0.5", "0.0.0.0", "10.0.0.6"}), out, sizeof out));
    EXPECT_STREQ(out, "10.0.0.6");
    EXPECT_TRUE(GetNIC(Iface(1, "a", {"10.0.0.5", "0.0.0.0"}), out, sizeof out));
    EXPECT_STREQ(out, "10.0.0.5");
    // With no usable address, GetNIC returns false and still leaves the buffer holding an empty
    // string, so callers never read stale text.
    EXPECT_FALSE(GetNIC(Iface(1, "a", {"0.0.0.0"}), out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(GetNIC(Iface(1, "a", {}), out, sizeof out));
    EXPECT_TRUE(GetNICLine(Iface(1, "a", {"192.168.1.4"}), out, sizeof out));
    EXPECT_STREQ(out, "IPアドレス: 192.168.1.4\r\n");
}

TEST_F(NetifTest, InterfacesWithoutAddressGiveNoMyIpLineAndADashInTheList) {
    std::vector<plat::Interface> list = {Iface(1, "lo", {"127.0.0.1"}),
                                         Iface(2, "zero", {"0.0.0.0"}),
                                         Iface(3, "none", {}),
                                         Iface(4, "eth", {"10.0.0.5", "10.0.0.6"})};
    EXPECT_EQ(MyIPLines(list), "IPアドレス: 127.0.0.1\r\nIPアドレス: 10.0.0.6\r\n");
    // NICListText names every interface; one without an address gets "- " and one extra blank line
    // compared with an interface that has one.
    EXPECT_EQ(NICListText(list),
              "NIC名: lo\r\nIPアドレス: 127.0.0.1\r\n\r\n"
              "NIC名: zero\r\nIPアドレス: - \r\n\r\n\r\n"
              "NIC名: none\r\nIPアドレス: - \r\n\r\n\r\n"
              "NIC名: eth\r\nIPアドレス: 10.0.0.6\r\n\r\n");
}

TEST_F(NetifTest, TheListTextIsCutAt2053Characters) {
    std::vector<plat::Interface> list;
    // One hundred multibyte descriptions make the text run far past NIC_LIST_MAX, so the cut is
    // certain to happen.
    for (unsigned i = 0; i < 100; ++i) list.push_back(Iface(i, "インターフェース", {"10.0.0.1"}));
    std::string text = NICListText(list);
    // The range of NIC_LIST_MAX down to one less leaves room to drop a lead byte whose second byte
    // would fall past the limit.
    EXPECT_LE(text.size(), (size_t)NIC_LIST_MAX);
    EXPECT_GE(text.size(), (size_t)NIC_LIST_MAX - 1);
    // Never ends in the middle of a double-byte character.
    EXPECT_EQ(plat::Utf8ToSjis(plat::SjisToUtf8(text)), text);
}

TEST_F(NetifTest, CheckMyIpIsASubstringTestOnTheLines) {
    WriteFile("myip.txt", "IPアドレス: 10.0.0.12\r\nIPアドレス: 192.168.5.20\r\n");
    // notOurs is the expected return of CheckMyIP: true means the address was not found in
    // myip.txt.
    struct Case {
        const char* address;
        bool notOurs;
    } cases[] = {{"10.0.0.12", false}, {"10.0.0.1", false},  // a prefix of one of ours
                 {"192.168.5.20", false}, {"192.168.5.2", false},
                 {"10.0.0.13", true}, {"172.16.0.1", true}};
    for (const Case& c : cases) EXPECT_EQ(CheckMyIP(c.address), c.notOurs) << c.address;
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(NetifTest, AMissingMyIpFileIsReportedAndWrittenAgain) {
    // The fresh directory has no myip.txt, so CheckMyIP reports false, shows an error box and
    // regenerates the file.
    EXPECT_FALSE(CheckMyIP("203.0.113.9"));
    ASSERT_GE(fe.boxes.size(), 1u);
    const std::string head = "エラー発生：CheckMyIP() ... myip.txtファイルが開けませんでした。エラーコード ";
    // Only the fixed head is compared, because the error code that follows depends on the system.
    EXPECT_EQ(fe.boxes[0].text.compare(0, head.size(), head), 0) << fe.boxes[0].text;
    EXPECT_EQ(fe.boxes[0].title, "エラー");
    EXPECT_TRUE(std::filesystem::exists(dir / "myip.txt"));
}

TEST_F(NetifTest, OutMyIpWritesOneLinePerInterfaceAddress) {
    ASSERT_TRUE(OutMyIP());
    std::vector<plat::Interface> list;
    ASSERT_TRUE(plat::ListInterfaces(&list));
    // The expected text comes from MyIPLines over the same live list, so the test holds on any
    // machine.
    EXPECT_EQ(ReadFile("myip.txt"), MyIPLines(list));
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(NetifTest, OutMyIpReportsAFileThatCannotBeMade) {
    // A data directory that does not exist makes the file impossible to create.
    std::snprintf(g_my.cDataDir, sizeof g_my.cDataDir, "%s", (dir / "missing").string().c_str());
    EXPECT_FALSE(OutMyIP());
    ASSERT_EQ(fe.boxes.size(), 1u);
    const std::string head = "エラー発生：OutMyIP() ･･･　myip.txtが生成できません。\r\nエラーコード ";
    EXPECT_EQ(fe.boxes[0].text.compare(0, head.size(), head), 0) << fe.boxes[0].text;
}

TEST_F(NetifTest, InterfaceAddressesAreRecognised) {
    std::vector<plat::Interface> list;
    ASSERT_TRUE(plat::ListInterfaces(&list));
    for (const plat::Interface& i : list) {
        char a[64];
        // Interfaces without a usable address are skipped.
        if (GetNIC(i, a, sizeof a)) {
            EXPECT_TRUE(IsInterfaceAddress(a)) << a;
        }
    }
    EXPECT_FALSE(IsInterfaceAddress("0"));
    // An address in the range reserved for documentation must not be taken as one of this
    // machine's addresses.
    EXPECT_FALSE(IsInterfaceAddress("203.0.113.254"));
}

}  // namespace
}  // namespace shell_test
