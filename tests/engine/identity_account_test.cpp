// The account registry, account folders and files, and the key readers.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "identity/account.h"
#include "identity_fixture.h"

namespace {

using identity_test::IdentityTest;

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string Join(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < lines.size(); i++) s += lines[i];
    return s;
}

// True when the private key signs what the public key verifies.
bool SignsFor(RSA* pri, const std::string& pubPem) {
    RSA* pub = PubKeyFromText(pubPem.c_str());
    bool ok = false;
    if (pri && pub) {
        const unsigned char msg[] = "challenge";
        unsigned char sig[256], back[256];
        int n = RSA_private_encrypt(sizeof(msg), msg, sig, pri, RSA_PKCS1_PADDING);
        int m = n > 0 ? RSA_public_decrypt(n, sig, back, pub, RSA_PKCS1_PADDING) : -1;
        ok = m == static_cast<int>(sizeof(msg)) && std::memcmp(back, msg, sizeof(msg)) == 0;
    }
    RSA_free(pub);
    return ok;
}

bool KeysMatch(const std::string& priPem, const std::string& pubPem) {
    RSA* pri = PriKeyFromText(priPem.c_str());
    bool ok = SignsFor(pri, pubPem);
    RSA_free(pri);
    return ok;
}

class Accounts : public IdentityTest {};

TEST_F(Accounts, AccountFileNameHasNoZeroPadding) {
    char name[64];
    AccountFileName(LocalTime(2009, 3, 16, 9, 5, 7), name, sizeof(name));
    EXPECT_STREQ(name, "2009316957.qor");
    AccountFileName(LocalTime(2010, 12, 31, 23, 59, 58), name, sizeof(name));
    EXPECT_STREQ(name, "20101231235958.qor");
}

TEST_F(Accounts, NewAccountIsCreatedOnceAndFoundAfterwards) {
    const char* trip = "Ab3./xYz9Q";
    std::time_t t = LocalTime(2009, 3, 16, 9, 5, 7);
    EXPECT_EQ(FindTrip(trip), 1);
    ASSERT_TRUE(std::filesystem::exists(Disk("trip.txt")));  // created empty

    ASSERT_EQ(SearchTripInFileAt(trip, t), 0);
    EXPECT_EQ(std::string(g_my.cAccountDir), DataPath("2009316957"));
    EXPECT_EQ(std::string(g_my.cQorFilePath), DataPath("2009316957") + "\\2009316957.qor");
    EXPECT_EQ(Lines(Disk("trip.txt")),
              (std::vector<std::string>{std::string(trip) + "\n", "2009316957.qor\n"}));

    auto lines = Lines(Disk("2009316957") / "2009316957.qor");
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], std::string(trip) + "\n");
    EXPECT_EQ(lines[1], "-----BEGIN RSA PUBLIC KEY-----\n");
    EXPECT_EQ(lines[5], "-----END RSA PUBLIC KEY-----\n");
    EXPECT_EQ(lines[6], "-----BEGIN RSA PRIVATE KEY-----\n");
    EXPECT_EQ(lines[20], "-----END RSA PRIVATE KEY-----\n");

    // Found the second time: same paths, nothing new written.
    EXPECT_EQ(FindTrip(trip), 0);
    std::memset(g_my.cAccountDir, 0, sizeof(g_my.cAccountDir));
    std::memset(g_my.cQorFilePath, 0, sizeof(g_my.cQorFilePath));
    ASSERT_EQ(SearchTripInFileAt(trip, t + 3600), 0);
    EXPECT_EQ(std::string(g_my.cQorFilePath), DataPath("2009316957") + "\\2009316957.qor");
    EXPECT_EQ(Lines(Disk("trip.txt")).size(), 2u);
    EXPECT_EQ(Lines(Disk("2009316957") / "2009316957.qor").size(), 21u);

    // The key readers give back exactly the two blocks, and they belong together.
    char pri[1024] = {0};
    EXPECT_TRUE(GetPriKeyFromQor(pri));
    EXPECT_EQ(std::string(pri), Join(lines, 6, 21));
    char pub[512] = {0};
    EXPECT_TRUE(GetPubKeyFromQor(pub, sizeof(pub)));
    EXPECT_EQ(std::string(pub), Join(lines, 1, 6));
    EXPECT_TRUE(KeysMatch(pri, pub));

    // No key material is left in scratch files of the data directory.
    for (const char* scratch : {"prikey", "pubkey", "myPriKey", "myPubKey"})
        EXPECT_FALSE(std::filesystem::exists(Disk(scratch))) << scratch;
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(Accounts, SameNameFromDifferentTimesGetsItsOwnFolder) {
    // 1 November and 11 January at otherwise equal times give the same name.
    std::time_t nov = LocalTime(2009, 11, 1, 1, 2, 3);
    std::time_t jan = LocalTime(2010, 1, 11, 1, 2, 3);
    char a[64], b[64];
    AccountFileName(nov, a, sizeof(a));
    AccountFileName(jan - 0, b, sizeof(b));
    std::time_t jan2009 = LocalTime(2009, 1, 11, 1, 2, 3);
    AccountFileName(jan2009, b, sizeof(b));
    ASSERT_STREQ(a, b);

    ASSERT_EQ(SearchTripInFileAt("FirstTrip1", nov), 0);
    std::string firstQor = g_my.cQorFilePath, firstDir = g_my.cAccountDir;
    ASSERT_EQ(SearchTripInFileAt("SecondTrp2", jan2009), 0);
    std::string secondQor = g_my.cQorFilePath, secondDir = g_my.cAccountDir;
    EXPECT_NE(firstDir, secondDir);
    EXPECT_NE(firstQor, secondQor);

    // Each account file holds only its own trip and keys.
    char pri1[1024] = {0}, pri2[1024] = {0}, pub2[512] = {0};
    std::strcpy(g_my.cQorFilePath, firstQor.c_str());
    EXPECT_TRUE(GetPriKeyFromQor(pri1));
    std::strcpy(g_my.cQorFilePath, secondQor.c_str());
    EXPECT_TRUE(GetPriKeyFromQor(pri2));
    EXPECT_TRUE(GetPubKeyFromQor(pub2, sizeof(pub2)));
    EXPECT_NE(std::string(pri1), std::string(pri2));
    EXPECT_TRUE(KeysMatch(pri2, pub2));

    // Both are found again with their own paths.
    ASSERT_EQ(SearchTripInFileAt("FirstTrip1", jan2009), 0);
    EXPECT_EQ(firstQor, g_my.cQorFilePath);
    ASSERT_EQ(SearchTripInFileAt("SecondTrp2", nov), 0);
    EXPECT_EQ(secondQor, g_my.cQorFilePath);
    EXPECT_EQ(Lines(Disk("trip.txt")).size(), 4u);
}

TEST_F(Accounts, BrokenRegistryEntriesAreReportedAndKeepThePaths) {
    struct {
        const char* registry;
        const char* message;
    } cases[] = {
        {"OtherTrip1\n2009111.qor\nMissName01\n", "エラー発生：SearchTripInFile()1\r\nエラーコード "},
        {"MissName01\n\nOtherTrip1\n2009111.qor\n", "エラー発生：SearchTripInFile()2\r\nエラーコード "},
        {"MissName01\n..\\..\\evil.qor\n", "エラー発生：SearchTripInFile()2\r\nエラーコード "},
        {"MissName01\n.qor\n", "エラー発生：SearchTripInFile()2\r\nエラーコード "},
    };
    for (const auto& c : cases) {
        WriteAll(Disk("trip.txt"), c.registry);
        std::strcpy(g_my.cQorFilePath, "previous.qor");
        std::strcpy(g_my.cAccountDir, "previous");
        fe.boxes.clear();
        EXPECT_EQ(FindTrip("MissName01"), 0);
        EXPECT_EQ(SearchTripInFile("MissName01"), 0);
        ASSERT_EQ(fe.boxes.size(), 1u) << c.registry;
        EXPECT_EQ(fe.boxes[0].text.rfind(c.message, 0), 0u) << fe.boxes[0].text;
        EXPECT_EQ(fe.boxes[0].title, "エラー発生");
        EXPECT_STREQ(g_my.cQorFilePath, "previous.qor");
        EXPECT_STREQ(g_my.cAccountDir, "previous");
        EXPECT_EQ(ReadAll(Disk("trip.txt")), c.registry);  // nothing appended
    }
}

TEST_F(Accounts, EveryLineIsComparedAndPartialLinesDoNotMatch) {
    WriteAll(Disk("trip.txt"), "AAAAAAAAAA\n2009111.qor\n");
    EXPECT_EQ(FindTrip("AAAAAAAAA"), 1);
    EXPECT_EQ(FindTrip("AAAAAAAAAAA"), 1);
    EXPECT_EQ(FindTrip("2009111.qor"), 0);  // name lines are compared too
    EXPECT_EQ(FindTrip("AAAAAAAAAA"), 0);
}

TEST_F(Accounts, FriendPublicKeyByTrip) {
    std::filesystem::create_directory(Disk("acc"));
    std::snprintf(g_my.cAccountDir, sizeof(g_my.cAccountDir), "%s", DataPath("acc").c_str());
    auto record = [](const char* name, const char* trip, const char* tag) {
        std::string r = std::string(name) + "\n" + trip + "\n";
        for (int i = 1; i <= 5; i++) r += std::string(tag) + std::to_string(i) + "\n";
        return r;
    };
    WriteAll(Disk("acc") / "friend.qrf", record("alice", "TripAlice1", "a") +
                                             record("TripCarol3", "TripBob002", "b") +
                                             record("carol", "TripCarol3", "c") +
                                             "dave\nTripDave04\nd1\nd2\n");
    char buf[512] = {0};
    EXPECT_TRUE(GetPubKeyFromTrip("TripCarol3", buf));
    EXPECT_STREQ(buf, "c1\nc2\nc3\nc4\nc5\n");
    std::memset(buf, 0, sizeof(buf));
    EXPECT_TRUE(GetPubKeyFromTrip("TripAlice1", buf));
    EXPECT_STREQ(buf, "a1\na2\na3\na4\na5\n");
    std::memset(buf, 0, sizeof(buf));
    EXPECT_FALSE(GetPubKeyFromTrip("alice", buf));  // a name line is not a trip
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(GetPubKeyFromTrip("Nobody0000", buf));
    EXPECT_FALSE(GetPubKeyFromTrip("TripDave04", buf));  // record cut short
    EXPECT_TRUE(fe.boxes.empty());

    // Without an account there is no friend list to read.
    g_my.cAccountDir[0] = 0;
    EXPECT_FALSE(GetPubKeyFromTrip("TripAlice1", buf));
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text.rfind("エラー発生：GetPubKeyFromTrip()\r\nエラーコード ", 0), 0u);
}

TEST_F(Accounts, AccountKeyIsParsedOnceAndFollowsTheFile) {
    ASSERT_EQ(SearchTripInFileAt("FirstTrip1", LocalTime(2009, 11, 1, 1, 2, 3)), 0);
    std::string firstQor = g_my.cQorFilePath;
    char pub1[512] = {0};
    ASSERT_TRUE(GetPubKeyFromQor(pub1, sizeof(pub1)));
    ASSERT_EQ(SearchTripInFileAt("SecondTrp2", LocalTime(2009, 11, 2, 1, 2, 3)), 0);
    std::string secondQor = g_my.cQorFilePath;
    char pub2[512] = {0};
    ASSERT_TRUE(GetPubKeyFromQor(pub2, sizeof(pub2)));

    // The same key while the file stays the same; the key of whichever
    // account is open.
    std::strcpy(g_my.cQorFilePath, firstQor.c_str());
    RSA* k1 = AccountPrivateKey();
    ASSERT_NE(k1, nullptr);
    EXPECT_TRUE(SignsFor(k1, pub1));
    // A mark on the key object shows whether the next call parsed a new one
    // (a new object could take the freed one's address).
    static int mark;
    const int slot = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(RSA_set_ex_data(k1, slot, &mark), 1);
    RSA* again = AccountPrivateKey();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(RSA_get_ex_data(again, slot), &mark) << "parsed again although the file did not change";
    std::strcpy(g_my.cQorFilePath, secondQor.c_str());
    EXPECT_TRUE(SignsFor(AccountPrivateKey(), pub2));
    std::strcpy(g_my.cQorFilePath, firstQor.c_str());
    EXPECT_TRUE(SignsFor(AccountPrivateKey(), pub1));

    // A file whose key block changed under the same path gives the new key.
    std::filesystem::path firstDisk = Disk("2009111123") / "2009111123.qor";
    ASSERT_TRUE(std::filesystem::exists(firstDisk));
    WriteAll(firstDisk, ReadAll(Disk("2009112123") / "2009112123.qor"));
    EXPECT_TRUE(SignsFor(AccountPrivateKey(), pub2));
    EXPECT_FALSE(SignsFor(AccountPrivateKey(), pub1));

    // A short file, a block that does not parse and a missing file give no
    // key; only the missing file is reported.
    std::string lines;
    for (int i = 1; i <= 21; i++) lines += "line" + std::to_string(i) + "\n";
    WriteAll(firstDisk, lines);
    EXPECT_EQ(AccountPrivateKey(), nullptr);
    WriteAll(firstDisk, lines.substr(0, lines.find("line12")));
    EXPECT_EQ(AccountPrivateKey(), nullptr);
    EXPECT_TRUE(fe.boxes.empty());
    std::filesystem::remove(firstDisk);
    EXPECT_EQ(AccountPrivateKey(), nullptr);
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text.rfind("エラー発生：GetPriKeyFromQor()\r\nエラーコード ", 0), 0u);
}

TEST_F(Accounts, ShortAccountFileAndMissingFile) {
    std::filesystem::create_directory(Disk("acc"));
    std::string lines;
    for (int i = 1; i <= 12; i++) lines += "line" + std::to_string(i) + "\n";
    WriteAll(Disk("acc") / "acc.qor", lines);
    std::snprintf(g_my.cQorFilePath, sizeof(g_my.cQorFilePath), "%s\\acc.qor", DataPath("acc").c_str());
    char pri[1024] = {0};
    EXPECT_FALSE(GetPriKeyFromQor(pri));
    EXPECT_STREQ(pri, "line7\nline8\nline9\nline10\nline11\nline12\n");
    EXPECT_TRUE(fe.boxes.empty());

    std::snprintf(g_my.cQorFilePath, sizeof(g_my.cQorFilePath), "%s\\none.qor", DataPath("acc").c_str());
    EXPECT_FALSE(GetPriKeyFromQor(pri));
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text.rfind("エラー発生：GetPriKeyFromQor()\r\nエラーコード ", 0), 0u);
    EXPECT_EQ(fe.boxes[0].title, "エラー");
    EXPECT_FALSE(std::filesystem::exists(Disk("acc") / "none.qor"));
}

}  // namespace
