// Files with Shift-JIS names, text conversion, the instance guard, interfaces
// and random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A scratch folder (ASCII name) removed with everything in it at the end.
class Scratch {
public:
    Scratch() {
        unsigned char r[6];
        plat::RandomBytes(r, sizeof r);
        char name[64];
        std::snprintf(name, sizeof name, "quorvin-plat-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2],
                      r[3], r[4], r[5]);
        std::error_code ec;
        fs_ = std::filesystem::temp_directory_path(ec) / name;
        path_ = fs_.string();
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(fs_, ec);
    }
    const std::string& path() const { return path_; }
    const std::filesystem::path& fs() const { return fs_; }

private:
    std::filesystem::path fs_;
    std::string path_;
};

TEST(PlatformText, ShiftJisAndUtf8RoundTrip) {
    struct Case {
        const char* sjis;  // compiled to Shift-JIS
        const char* utf8;
    } cases[] = {
        {"abc", u8"abc"},
        {"表示", u8"表示"},        // trail byte 0x5C
        {"ソフト能力", u8"ソフト能力"},  // more 0x5C trail bytes
        {"ｶﾀｶﾅ", u8"ｶﾀｶﾅ"},        // half-width kana
        {"①～", u8"①～"},          // CP932 extensions
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::SjisToUtf8(c.sjis), c.utf8) << c.utf8;
        EXPECT_EQ(plat::Utf8ToSjis(c.utf8), c.sjis) << c.utf8;
    }
    EXPECT_EQ(std::string("\x95\x5C").size(), 2u);
    EXPECT_EQ(plat::SjisToUtf8("\x95\x5C"), u8"表");
    EXPECT_EQ(plat::SjisToUtf8(""), "");
}

TEST(PlatformText, InvalidBytesBecomeQuestionMarks) {
    // 0x81 0x20 is not a Shift-JIS character; 0x82 alone at the end is cut.
    std::string s = plat::SjisToUtf8(std::string("a\x81\x20z", 4));
    EXPECT_EQ(s.front(), 'a');
    EXPECT_EQ(s.back(), 'z');
    EXPECT_NE(s.find('?'), std::string::npos);
    EXPECT_EQ(plat::SjisToUtf8("ab\x82"), "ab?");
    // A character that Shift-JIS cannot hold, and broken UTF-8.
    EXPECT_EQ(plat::Utf8ToSjis(u8"x\U0001F600y"), "x?y");
    EXPECT_EQ(plat::Utf8ToSjis("x\xC3y"), "x?y");
}

// A lead byte is a pair only with a trail byte (0x40-0x7E, 0x80-0xFC) after
// it. A byte that cannot be a trail byte is converted on its own; a pair of a
// lead and a trail byte that names no character is one "?", so its trail byte
// (0x5C is "\\", a separator of every engine path) is never read alone.
TEST(PlatformText, TrailBytesAreNeverReadAlone) {
    struct Case {
        std::string sjis, utf8;
    };
    const Case cases[] = {
        {"a\x81/z", "a?/z"},
        {"a\x81\x01z", "a?\x01z"},
        {"a\x85\x5Cz", "a?z"},  // row 0x85 holds no characters
        {"a\x85\x40z", "a?z"},
        {"\x83\x5C", u8"ソ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sjis));
        EXPECT_EQ(plat::SjisToUtf8(c.sjis), c.utf8);
    }
}

TEST(PlatformFiles, ShiftJisNamesRoundTrip) {
    Scratch tmp;
    const char* names[] = {"表示", "ソフト", "plain", "能力 予定"};
    const char* utf8[] = {u8"表示", u8"ソフト", u8"plain", u8"能力 予定"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        std::string dir = tmp.path() + "\\" + names[i];
        ASSERT_TRUE(plat::MakeDir(dir.c_str())) << utf8[i];  // parent made on the way
        EXPECT_TRUE(plat::MakeDir(dir.c_str())) << "second MakeDir of " << utf8[i];
        EXPECT_TRUE(plat::DirExists(dir.c_str()));
        EXPECT_FALSE(plat::FileExists(dir.c_str()));

        std::string file = dir + "\\" + names[i] + ".txt";
        FILE* f = plat::OpenFile(file.c_str(), "wb");
        ASSERT_NE(f, nullptr) << utf8[i];
        std::fputs("中身\r\n", f);
        std::fclose(f);
        EXPECT_TRUE(plat::FileExists(file.c_str()));
        EXPECT_FALSE(plat::DirExists(file.c_str()));
        EXPECT_EQ(plat::FileSize(file.c_str()), (long long)std::strlen("中身\r\n"));

        // The name on disk is the real one, not a mangled byte string.
        std::filesystem::path onDisk =
            tmp.fs() / std::filesystem::u8path(utf8[i]) /
            std::filesystem::u8path(std::string(utf8[i]) + ".txt");
        EXPECT_TRUE(std::filesystem::exists(onDisk)) << utf8[i];

        f = plat::OpenFile(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[32] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), "中身\r\n");

        EXPECT_TRUE(plat::RemoveFile(file.c_str()));
        EXPECT_FALSE(plat::FileExists(file.c_str()));
        EXPECT_EQ(plat::FileSize(file.c_str()), -1);
        EXPECT_FALSE(plat::RemoveFile(file.c_str()));
    }
    std::string plainFile = tmp.path() + "\\f.bin";
    FILE* f = plat::OpenFile(plainFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(plat::MakeDir(plainFile.c_str()));  // a file is in the way
    EXPECT_EQ(plat::OpenFile((tmp.path() + "\\none\\x.txt").c_str(), "rb"), nullptr);
}

// AppendToFile creates the file and adds to its end; ListFiles names the
// files of a folder in Shift-JIS and leaves folders out.
TEST(PlatformFiles, AppendAndList) {
    Scratch tmp;
    ASSERT_TRUE(plat::MakeDir((tmp.path() + "\\sub").c_str()));
    const std::string file = tmp.path() + "\\表示.txt";
    EXPECT_EQ(plat::AppendToFile(file.c_str(), "一行目\r\n", std::strlen("一行目\r\n")), plat::APPEND_DONE);
    EXPECT_EQ(plat::AppendToFile(file.c_str(), "二\r\n", std::strlen("二\r\n")), plat::APPEND_DONE);
    FILE* f = plat::OpenFile(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "一行目\r\n二\r\n");
    EXPECT_EQ(plat::AppendToFile((tmp.path() + "\\none\\x.txt").c_str(), "x", 1), plat::APPEND_FAILED);
#ifndef _WIN32
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(tmp.fs() / u8"表示.txt").permissions() &
                                    std::filesystem::perms::mask),
              0600u);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(plat::AppendToFile("/dev/full", "x", 1), plat::APPEND_DISK_FULL);
    }
#endif
    plat::AppendToFile((tmp.path() + "\\plain").c_str(), "x", 1);
    std::vector<std::string> names;
    ASSERT_TRUE(plat::ListFiles(tmp.path().c_str(), &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "表示.txt"}));
    EXPECT_FALSE(plat::ListFiles((tmp.path() + "\\none").c_str(), &names));
}

#ifndef _WIN32
// Folders and files the program makes are the user's alone whatever the
// umask, and MakePrivate closes a tree that others could read.
TEST(PlatformFiles, CreatedFilesArePrivate) {
    namespace fs = std::filesystem;
    Scratch tmp;
    auto perms = [](const fs::path& p) {
        return static_cast<unsigned>(fs::symlink_status(p).permissions() & fs::perms::mask);
    };
    mode_t old = umask(022);
    std::string nested = tmp.path() + "\\a\\b";
    ASSERT_TRUE(plat::MakeDir(nested.c_str()));
    EXPECT_EQ(perms(tmp.fs()), 0700u);
    EXPECT_EQ(perms(tmp.fs() / "a"), 0700u);
    EXPECT_EQ(perms(tmp.fs() / "a" / "b"), 0700u);
    const char* modes[] = {"w", "wb", "a", "a+", "w+"};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        std::string name = "f" + std::to_string(i);
        FILE* f = plat::OpenFile((nested + "\\" + name).c_str(), modes[i]);
        ASSERT_NE(f, nullptr) << modes[i];
        EXPECT_GE(std::fputs("x", f), 0) << modes[i];
        std::fclose(f);
        EXPECT_EQ(perms(tmp.fs() / "a" / "b" / name), 0600u) << modes[i];
    }
    // "a" appends, "w" truncates, "r" reads.
    FILE* f = plat::OpenFile((nested + "\\f2").c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("y", f);
    std::fclose(f);
    EXPECT_EQ(plat::FileSize((nested + "\\f2").c_str()), 2);
    f = plat::OpenFile((nested + "\\f2").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(plat::FileSize((nested + "\\f2").c_str()), 0);
    EXPECT_EQ(plat::OpenFile((nested + "\\none").c_str(), "r"), nullptr);

    // An old tree: 0755 folders, 0644 files, a link out of it.
    fs::create_directories(tmp.fs() / "old" / "sub");
    std::FILE* w = std::fopen((tmp.fs() / "old" / "sub" / "g").c_str(), "w");
    ASSERT_NE(w, nullptr);
    std::fclose(w);
    fs::permissions(tmp.fs() / "old", fs::perms(0755));
    fs::permissions(tmp.fs() / "old" / "sub", fs::perms(0777));
    fs::permissions(tmp.fs() / "old" / "sub" / "g", fs::perms(0644));
    fs::permissions(tmp.fs() / "a" / "b" / "f0", fs::perms(0644));
    fs::create_symlink(tmp.fs() / "a" / "b" / "f0", tmp.fs() / "old" / "link");
    EXPECT_TRUE(plat::MakePrivate((tmp.path() + "\\old").c_str()));
    EXPECT_EQ(perms(tmp.fs() / "old"), 0700u);
    EXPECT_EQ(perms(tmp.fs() / "old" / "sub"), 0700u);
    EXPECT_EQ(perms(tmp.fs() / "old" / "sub" / "g"), 0600u);
    EXPECT_EQ(perms(tmp.fs() / "a" / "b" / "f0"), 0644u);  // the link was not followed
    EXPECT_TRUE(plat::MakePrivate((nested + "\\f0").c_str()));  // a single file
    EXPECT_EQ(perms(tmp.fs() / "a" / "b" / "f0"), 0600u);
    EXPECT_FALSE(plat::MakePrivate((tmp.path() + "\\missing").c_str()));
    umask(old);
}
#endif

TEST(PlatformFiles, DataDirFollowsEnvironment) {
    Scratch tmp;
    std::string want = tmp.path() + "\\data";
#ifdef _WIN32
    _putenv_s("QUORVIN_DATA_DIR", want.c_str());
#else
    setenv("QUORVIN_DATA_DIR", want.c_str(), 1);
#endif
    std::string got;
    EXPECT_TRUE(plat::DataDir(&got));
    EXPECT_EQ(got, want);
#ifdef _WIN32
    _putenv_s("QUORVIN_DATA_DIR", "");
#else
    unsetenv("QUORVIN_DATA_DIR");
#endif
    std::string docs, data;
    ASSERT_TRUE(plat::DocumentsDir(&docs));
    EXPECT_FALSE(docs.empty());
    ASSERT_TRUE(plat::DataDir(&data));
    EXPECT_EQ(data, docs + "\\Quorvin");
}

TEST(PlatformInstance, SecondAcquireIsRefused) {
    Scratch tmp;
    std::string dir = tmp.path() + "\\表示";  // missing yet: the guard makes it
    const char* name = "QuorvinPlatformTestGuard";
    ASSERT_EQ(plat::AcquireInstance(name, dir.c_str()), 1);
    EXPECT_EQ(plat::AcquireInstance(name, dir.c_str()), 0);
    plat::ReleaseInstance();
    EXPECT_EQ(plat::AcquireInstance(name, dir.c_str()), 1);
    plat::ReleaseInstance();
}

TEST(PlatformHost, InterfacesIncludeLoopback) {
    std::vector<plat::Interface> list;
    ASSERT_TRUE(plat::ListInterfaces(&list));
    bool loop = false;
    for (const auto& i : list)
        for (const auto& a : i.addresses)
            if (a.compare(0, 4, "127.") == 0) loop = true;
    EXPECT_TRUE(loop);
    EXPECT_TRUE(plat::IsOwnAddress("127.0.0.1"));
    EXPECT_FALSE(plat::IsOwnAddress("192.0.2.77"));  // documentation range
    EXPECT_FALSE(plat::IsOwnAddress("not an address"));
#ifndef _WIN32
    EXPECT_TRUE(plat::IsOwnAddress("127.0.0.2"));  // bindable: several clients per host
    EXPECT_FALSE(plat::IsOwnAddress("239.192.1.2"));
#endif
}

TEST(PlatformHost, AddressTextHelpers) {
    std::uint32_t a = 0;
    ASSERT_TRUE(plat::ParseIPv4("127.0.0.1", &a));
    EXPECT_EQ(plat::FormatIPv4(a), "127.0.0.1");
    EXPECT_FALSE(plat::ParseIPv4("127.0.0", &a));
    EXPECT_FALSE(plat::ParseIPv4("", &a));
    ASSERT_TRUE(plat::Resolve("127.0.0.9", &a));
    EXPECT_EQ(plat::FormatIPv4(a), "127.0.0.9");
}

TEST(PlatformRandom, BytesVary) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(plat::RandomBytes(a, sizeof a));
    ASSERT_TRUE(plat::RandomBytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    int distinct = 0;
    for (size_t i = 1; i < sizeof a; ++i) distinct += a[i] != a[0];
    EXPECT_GT(distinct, 0);
    std::uint64_t t0 = plat::NowMs();
    plat::SleepMs(20);
    EXPECT_GE(plat::NowMs() - t0, 15u);
}

}  // namespace
