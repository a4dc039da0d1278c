// Texts of file transfer: safe names and hashes from the network, the offer's
// announcement with its four counts, and what a click on each link reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/sjis.h"
#include "engine_state.h"
#include "platform/platform.h"
#include "transfer/filetext.h"

namespace {

// The characters of a text as the chat log counts them (a double-byte
// character and a line break are one each), written out here on purpose.
std::vector<std::string> LogChars(const std::string& t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = (unsigned char)t[i];
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && i + 1 < t.size()) {
            out.push_back(t.substr(i, 2));
            ++i;
        } else if (c == '\r') {
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
            out.push_back("\n");
        } else {
            out.push_back(std::string(1, (char)c));
        }
    }
    return out;
}
long CharCount(const std::string& t) { return (long)LogChars(t).size(); }

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The log's text with its line breaks written as `br`.
std::string WithBreaks(const std::string& text, const std::string& br) {
    return ReplaceAll(text, "\r\n", br);
}

// The log's text up to and including the last `link`.
std::string UpToLink(const std::string& text, const char* link) {
    size_t at = text.rfind(link);
    EXPECT_NE(at, std::string::npos);
    return text.substr(0, at + std::string(link).size());
}

const char kHyou[] = "\x95\x5C";  // "表" in Shift-JIS: its trail byte is "\"
const char kSo[] = "\x83\x5C";    // "ソ" in Shift-JIS: its trail byte is "\"

// Names that a peer may send where a lead byte is not followed by a trail
// byte (nothing below 0x40, nor 0x7F, nor above 0xFC, is a trail byte), with
// the name that is saved.
struct NameCase {
    std::string in, out;
};
const std::vector<NameCase>& LoneLeadByteNames() {
    static const std::vector<NameCase> cases = {
        {"\x81/x", "x"},
        {"\x81\\x", "\x81\\x"},  // 0x5C is a trail byte: the pair "―", no separator
        {"\x81:x", "x"},
        {"a\x81/../../b", "b"},
        {"\x9F/etc/passwd", "passwd"},
        {"\xE0/x", "x"},
        {"\xFC/x", "x"},
        {"a\x81", "a_"},                          // a lead byte at the end
        {"\x81\x81", "\x81\x81"},                  // "＝": 0x81 is a trail byte too
        {"\x81\x01x", "__x"},                      // a control byte after it
        {"\x81 x", "_ x"},
        {"\x81\x7Fx", "__x"},
        {"\x81.", "_"},
        {std::string(kSo) + ".txt", std::string(kSo) + ".txt"},
        {std::string("dir/") + kSo, kSo},
        {std::string(kSo) + "\\x", "x"},          // the "\" after the pair is a separator
        {std::string("a") + kSo + "/" + kSo, kSo},
        {"\x81\x40", "\x81\x40"},                  // the full-width space
    };
    return cases;
}


}  // namespace

TEST(TransferText, SafeFileNameOfNamesFromTheNetwork) {
    struct Case {
        std::string in, out;
    };
    const std::string longName(300, 'a');
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"C:\\x", "x"},
        {"C:x", "x"},
        {"..\\..\\evil", "evil"},
        {"../../evil.sh", "evil.sh"},
        {"/etc/passwd", "passwd"},
        {"a/b", "b"},
        {"a\x01" "b\tc\x7F", "a_b_c_"},
        {"a<b>c?d*e|f\"g.txt", "a_b_c_d_e_f_g.txt"},
        {"CON", "_CON"},
        {"con", "_con"},
        {"nul.txt", "_nul.txt"},
        {"COM1", "_COM1"},
        {"lpt9.log", "_lpt9.log"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"name. . ", "name"},
        {"name...", "name"},
        {"..", "download"},
        {"", "download"},
        {"dir\\", "download"},
        {std::string(kHyou) + ".txt", std::string(kHyou) + ".txt"},
        {std::string("dir\\") + kHyou, kHyou},
        {std::string("x") + kHyou + kHyou + "y", std::string("x") + kHyou + kHyou + "y"},
        {"my file name.txt", "my file name.txt"},
        {longName, std::string(255, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SafeFileName(c.in.c_str()), c.out);
    }
    EXPECT_EQ(SafeFileName(nullptr), "download");
    for (const NameCase& c : LoneLeadByteNames()) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(SafeFileName(c.in.c_str()), c.out);
    }
}

// The property that matters: whatever a peer names, the file is saved in the
// download folder itself, never in a folder below it or elsewhere.
TEST(TransferText, SavedNameHasNoFolderPart) {
    const std::filesystem::path dir = engine_test::MakeScratchDir("savedname");
    const std::filesystem::path download = dir / "download";
    std::error_code ec;
    std::filesystem::create_directories(download, ec);
    ASSERT_FALSE(ec);
    for (const NameCase& c : LoneLeadByteNames()) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        const std::string name = SafeFileName(c.in.c_str());
        const std::string path = dir.string() + "\\download\\_Incomplete_" + name;
        FILE* f = plat::OpenFile(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_TRUE(plat::FileExists(path.c_str()));
        // Exactly one entry, a plain file, directly in the download folder.
        int entries = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(download, ec)) {
            ++entries;
            EXPECT_TRUE(e.is_regular_file()) << e.path();
            EXPECT_EQ(e.path().parent_path(), download) << e.path();
        }
        EXPECT_EQ(entries, 1);
        // Nothing appeared next to the download folder either.
        int top = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            (void)e;
            ++top;
        }
        EXPECT_EQ(top, 1);
        plat::RemoveFile(path.c_str());
    }
    std::filesystem::remove_all(dir, ec);
}

// A lead byte followed by a byte that cannot be a trail byte is a character
// of its own in every helper that steps over double-byte characters.
TEST(TransferText, LeadByteWithoutTrailByteIsNoPair) {
    struct Case {
        std::string text;
        int chars;      // characters as the chat log counts them
        size_t cutAt2;  // CutLength(text, 2)
    };
    const std::vector<Case> cases = {
        {"\x81/x", 3, 2},
        {"\x81\\x", 2, 2},  // 0x5C is a trail byte
        {"\x81:x", 3, 2},
        {"\x81\x3Fx", 3, 2},    // "?" (0x3F) is below 0x40
        {"\x81\x40x", 2, 2},    // 0x40 is the first trail byte
        {"\x81\x7Ex", 2, 2},    // 0x7E the last before the gap
        {"\x81\x7Fx", 3, 2},    // 0x7F is none
        {"\x81\x80x", 2, 2},    // 0x80 is one again
        {"\x81\xFCx", 2, 2},    // up to 0xFC
        {"\x81\xFDx", 3, 2},    // 0xFD is none
        {std::string(kSo) + "x", 2, 2},
        {std::string("a") + kSo, 2, 1},  // the pair does not fit in 2 bytes
        {"ab\x81", 3, 2},          // a lead byte at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(sjis::CharCount(c.text.data(), c.text.size()), c.chars);
        EXPECT_EQ(sjis::CutLength(c.text.data(), c.text.size(), 2), c.cutAt2);
        EXPECT_EQ(sjis::Cut(c.text, 2), c.text.substr(0, c.cutAt2));
    }
    // FileNameOfPath and FindLastChar see the same separators.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"\x81/x", "x"},
        {"\x81\\x", "\x81\\x"},
        {"d:\x81:x", "x"},
        {std::string("dir\\") + kSo, kSo},
        {std::string("dir\\") + kSo + "\\" + kSo, kSo},
        {std::string(kSo) + kSo, std::string(kSo) + kSo},
        {"a\x81", "a\x81"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(::testing::PrintToString(n.first));
        EXPECT_EQ(FileNameOfPath(n.first.c_str()), n.second);
        const char* slash = sjis::FindLastChar(n.first.c_str(), '\\');
        const char* fwd = sjis::FindLastChar(n.first.c_str(), '/');
        const char* last = !slash ? fwd : !fwd ? slash : slash > fwd ? slash : fwd;
        if (n.first.find(':') == std::string::npos) {
            std::string after = last ? std::string(last + 1) : n.first;
            EXPECT_EQ(after, n.second);
        }
    }
}

TEST(TransferText, HashTextsFromTheNetwork) {
    const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = good;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    struct Case {
        std::string in;
        bool isHash;
        std::string result;
    };
    const std::vector<Case> cases = {
        {good, true, good},
        {upper, true, good},
        {good.substr(0, 63), false, "no hash"},
        {good + "0", false, "no hash"},
        {good.substr(0, 63) + "g", false, "no hash"},
        {good.substr(0, 63) + " ", false, "no hash"},
        {"", false, "no hash"},
        {"no hash", false, "no hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(IsHashText(c.in.c_str()), c.isHash);
        EXPECT_EQ(HashOrNone(c.in.c_str()), c.result);
    }
    EXPECT_FALSE(IsHashText(nullptr));
}

TEST(TransferText, CommaNumber) {
    EXPECT_EQ(CommaNumber(0), "0");
    EXPECT_EQ(CommaNumber(999), "999");
    EXPECT_EQ(CommaNumber(1000), "1,000");
    EXPECT_EQ(CommaNumber(1234567), "1,234,567");
    EXPECT_EQ(CommaNumber(2147483647u), "2,147,483,647");
}

// The announcement of an offer: its lines, the four counts that lead from the
// link back to the file name and the publisher, and what a click reads back,
// with every kind of line break the log may hand over.
TEST(TransferText, OfferAnnouncementReadsBack) {
    struct Case {
        const char* what;
        std::string publisher, file;
        std::uint32_t size;
        std::string slot, fid;
    };
    const std::vector<Case> cases = {
        {"plain", "bob(abcdefghij)", "photo.jpg", 123456, "00001", "00007"},
        {"trail byte is a backslash", std::string("a") + kHyou + "(zzzzzzzzzz)",
         std::string(kHyou) + kHyou + ".txt", 1, "00012", "32767"},
        {"spaces", "x y(0123456789)", "my  file  name .txt", 1000, "00099", "00000"},
        {"long name", "long(aaaaaaaaaa)", std::string(250, 'n'), 2147483647u, "00003", "12345"},
        {"long double-byte name", "p(aaaaaaaaaa)", [] {
             std::string s;
             for (int i = 0; i < 120; ++i) s += kHyou;
             return s;
         }(),
         42, "00004", "00100"},
    };
    for (const Case& c : cases) {
        for (const char* br : {"\r\n", "\r", "\n"}) {
            SCOPED_TRACE(std::string(c.what) + (br[1] ? " CRLF" : br[0] == '\r' ? " CR" : " LF"));
            const std::string ann = OfferAnnouncement(c.publisher.c_str(), c.file.c_str(), c.size,
                                                      c.slot.c_str(), c.fid.c_str());
            EXPECT_NE(ann.find(" [ ユーザー名 ] : " + c.publisher + "\r\n"), std::string::npos);
            EXPECT_NE(ann.find(" [ ファイル名 ] : " + c.file + "\r\n"), std::string::npos);
            EXPECT_NE(ann.find(" [ ファイルサイズ ] : " + CommaNumber(c.size) + "Byte\r\n"), std::string::npos);
            EXPECT_EQ(ann.substr(ann.size() - 19), std::string(" ") + kLinkDownload + " \r\n\r\n");

            // Earlier lines of the log come before it.
            const std::string log = WithBreaks("＞誰かの発言\r\n" + ann, br);
            const std::string text = UpToLink(log, kLinkDownload);

            // The counts, from where the file name and the publisher stand.
            const std::string idTag = " [  リクエストID  ] : ";
            size_t at = text.find(idTag);
            ASSERT_NE(at, std::string::npos);
            const std::string ids = text.substr(at + idTag.size(), 3 * 4 + 4 + 5 + 1 + 5);
            EXPECT_EQ(ids.substr(16), c.slot + " " + c.fid);
            const long n3 = std::atol(ids.substr(0, 3).c_str()), n4 = std::atol(ids.substr(4, 3).c_str());
            const long n1 = std::atol(ids.substr(8, 3).c_str()), n2 = std::atol(ids.substr(12, 3).c_str());
            const long E = CharCount(text), S = E - 13;
            const std::string nameTag = std::string(" [ ファイル名 ] : ");
            const std::string userTag = std::string(" [ ユーザー名 ] : ");
            const long nameStart = CharCount(text.substr(0, text.find(nameTag) + nameTag.size()));
            const long nameEnd = nameStart + CharCount(c.file);
            const long userStart = CharCount(text.substr(0, text.find(userTag) + userTag.size()));
            const long userEnd = userStart + CharCount(c.publisher);
            EXPECT_EQ(n1, (S - nameStart) % 1000);
            EXPECT_EQ(n2, (E - nameEnd) % 1000);
            EXPECT_EQ(n3, (S - userStart) % 1000);
            EXPECT_EQ(n4, (E - userEnd) % 1000);

            AnnouncementRead a;
            ASSERT_TRUE(ReadAnnouncement(text.c_str(), kLinkDownload, &a));
            EXPECT_EQ(a.fileId, c.fid);
            EXPECT_EQ(a.slot, c.slot);
            EXPECT_EQ(a.fileName, c.file);
            EXPECT_EQ(a.publisher, c.publisher);
            EXPECT_FALSE(ReadAnnouncement(text.c_str(), kLinkStopDownload, &a));

            // A click started the download: the front-end replaced the link and
            // the word before it; the stop link reads the same file ID.
            std::string started = ReplaceAll(log, "ダウンロード開始", "ダウンロード中止");
            started.replace(started.rfind(kLinkDownload), 13, kLinkStopDownload);
            const std::string stopText = UpToLink(started, kLinkStopDownload);
            AnnouncementRead s;
            ASSERT_TRUE(ReadAnnouncement(stopText.c_str(), kLinkStopDownload, &s));
            EXPECT_EQ(s.fileId, c.fid);
            EXPECT_FALSE(ReadAnnouncement(stopText.c_str(), kLinkDownload, &s));
        }
    }
}

// The own announcement: the file ID stands 16 characters before the
// stop-publishing link.
TEST(TransferText, OwnAnnouncementReadsBack) {
    for (const char* br : {"\r\n", "\r", "\n"}) {
        for (const std::string& file : {std::string("a.txt"), std::string(kHyou) + " " + kHyou}) {
            const std::string ann = OwnAnnouncement("me(aaaaaaaaaa)", file.c_str(), 5000, "00042");
            EXPECT_NE(ann.find(" [ 公開ファイルID ] : 00042\r\n"), std::string::npos);
            const std::string text = UpToLink(WithBreaks(ann, br), kLinkStopPublish);
            const std::vector<std::string> ch = LogChars(text);
            std::string fid;
            for (size_t i = ch.size() - 13 - 16 - 5; i < ch.size() - 13 - 16; ++i) fid += ch[i];
            EXPECT_EQ(fid, "00042");
            AnnouncementRead a;
            ASSERT_TRUE(ReadAnnouncement(text.c_str(), kLinkStopPublish, &a));
            EXPECT_EQ(a.fileId, "00042");
        }
    }
}

// Texts that do not hold what a link needs are refused.
TEST(TransferText, ReadAnnouncementRefusesBrokenTexts) {
    AnnouncementRead a;
    const std::string ann = OfferAnnouncement("bob(abcdefghij)", "f.txt", 10, "00001", "00007");
    const std::string text = UpToLink(ann, kLinkDownload);
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"the link alone", kLinkDownload},
        {"text not ending in the link", text + " "},
        {"file ID not digits", ReplaceAll(text, "00001 00007", "00001 0000x")},
        {"slot not digits", ReplaceAll(text, "00001 00007", "0000y 00007")},
        {"counts beyond the text", [&] {
             std::string t = text;
             size_t at = t.find("リクエストID  ] : ") + std::string("リクエストID  ] : ").size();
             t.replace(at, 3, "999");
             return t;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReadAnnouncement(c.text.c_str(), kLinkDownload, &a));
    }
    EXPECT_FALSE(ReadAnnouncement(nullptr, kLinkDownload, &a));
}
