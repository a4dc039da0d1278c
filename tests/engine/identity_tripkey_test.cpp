// The trip-key file "trip".
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <filesystem>
#include <string>

#include "identity/tripkey.h"
#include "identity_fixture.h"

namespace {

using identity_test::IdentityTest;

// Decrypts the file's bytes with the fixed key, independently of the code
// under test.
std::string DecryptFile(const std::string& data) {
    // The schedule is built here from the fixed 16-byte key rather than through the code under
    // test.
    BF_KEY key;
    BF_set_key(&key, 16, reinterpret_cast<const unsigned char*>("x4rtm9qe2wlz7ncb"));
    // The zero IV and CBC mode mean the file can only be decrypted from its first block onward.
    unsigned char iv[8] = {0};
    std::string out(data.size(), '\0');
    BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(data.data()),
                   reinterpret_cast<unsigned char*>(&out[0]), static_cast<long>(data.size()), &key,
                   iv, BF_DECRYPT);
    return out;
}

// IdentityTest supplies Disk, ReadAll, WriteAll, the recording front-end fe and g_my used below.
class TripKeyFile : public IdentityTest {
protected:
    std::filesystem::path File() const { return Disk("trip"); }
    void SetKey(const char* key) {
        // Zeroing the whole buffer first makes the bytes after the terminator zero, so a shorter
        // key leaves no trace of a longer one.
        std::memset(g_my.tripPass, 0, sizeof(g_my.tripPass));
        std::strcpy(g_my.tripPass, key);
    }
};

TEST_F(TripKeyFile, RoundTripKeepsTheKeyEncrypted) {
    struct {
        const char* key;
        size_t fileSize;
    } cases[] = {{"abcde", 8}, {"Zq7#x9Lm", 8}, {"Zq7#x9Lm1", 16}, {"\x82\xB7\x82\xB5k9wQ", 8},
                 {"0123456789abcdef", 16}};
    for (const auto& c : cases) {
        SetKey(c.key);
        SaveTripKey();
        std::string data = ReadAll(File());
        ASSERT_EQ(data.size(), c.fileSize) << c.key;
        // The key's plain bytes must not appear anywhere in the file.
        EXPECT_EQ(data.find(c.key), std::string::npos) << c.key;
        std::string plain = DecryptFile(data);
        // The decrypted blocks are the key followed by zero padding up to the block size.
        EXPECT_EQ(plain, std::string(c.key) + std::string(c.fileSize - std::strlen(c.key), '\0'));

        // The key is emptied before loading, so the match afterwards proves the load.
        SetKey("");
        EXPECT_TRUE(LoadTripKey());
        EXPECT_STREQ(g_my.tripPass, c.key);
    }
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(TripKeyFile, ShortKeysAreNeverWrittenAndRemoveTheFile) {
    // Keys of four bytes or fewer are not saved; "\x82\xA0\x82\xA0" is four bytes and counts as
    // short.
    for (const char* key : {"", "a", "ab", "abc", "abcd", "\x82\xA0\x82\xA0"}) {
        WriteAll(File(), "previous");
        SetKey(key);
        SaveTripKey();
        EXPECT_FALSE(std::filesystem::exists(File())) << key;
        SaveTripKey();  // a missing file is no error
        EXPECT_FALSE(std::filesystem::exists(File()));
    }
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(TripKeyFile, SavePassFalseRemovesTheFile) {
    SetKey("Zq7#x9Lm");
    SaveTripKey();
    ASSERT_TRUE(std::filesystem::exists(File()));
    g_my.savePass = false;
    SaveTripKey();
    EXPECT_FALSE(std::filesystem::exists(File()));
    SaveTripKey();
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_TRUE(fe.boxes.empty());
}

// A missing file leaves the key alone, while a file of 255 bytes or more is refused and clears the
// key.
TEST_F(TripKeyFile, MissingOrOversizedFiles) {
    SetKey("unchanged1");
    EXPECT_FALSE(LoadTripKey());  // missing: the key stays
    EXPECT_STREQ(g_my.tripPass, "unchanged1");

    WriteAll(File(), std::string(255, 'x'));
    EXPECT_FALSE(LoadTripKey());
    EXPECT_STREQ(g_my.tripPass, "");

    SetKey("unchanged1");
    WriteAll(File(), std::string(4000, 'x'));
    EXPECT_FALSE(LoadTripKey());
    EXPECT_STREQ(g_my.tripPass, "");

    // 254 bytes are read; the key keeps at most 17 bytes and its terminator.
    WriteAll(File(), std::string(254, 'x'));
    EXPECT_TRUE(LoadTripKey());
    EXPECT_LE(std::strlen(g_my.tripPass), 17u);

    // A cut-off last block is ignored; the whole blocks still decrypt.
    SetKey("Zq7#x9Lm1");
    SaveTripKey();
    std::string data = ReadAll(File());
    WriteAll(File(), data.substr(0, 12));
    EXPECT_TRUE(LoadTripKey());
    EXPECT_STREQ(g_my.tripPass, "Zq7#x9Lm");

    // An empty file loads successfully and yields an empty key.
    WriteAll(File(), "");
    EXPECT_TRUE(LoadTripKey());
    EXPECT_STREQ(g_my.tripPass, "");
}

TEST_F(TripKeyFile, UnwritableFileIsReported) {
    // A directory at the file's path makes the write fail.
    std::filesystem::create_directory(File());  // a folder where the file should be
    SetKey("Zq7#x9Lm");
    SaveTripKey();
    ASSERT_EQ(fe.boxes.size(), 1u);
    // rfind at position 0 checks that the text starts with this prefix; the error code that
    // follows may vary.
    EXPECT_EQ(fe.boxes[0].text.rfind("エラー発生：SaveTripKey()\r\nエラーコード ", 0), 0u);
    EXPECT_EQ(fe.boxes[0].title, "エラー");
}

}  // namespace
