// Entering from the entry form and automatically at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/entry.h"
#include "base/memtrip.h"
#include "identity/trip.h"
#include "identity/tripkey.h"
#include "identity_fixture.h"

namespace {

using identity_test::IdentityTest;

const unsigned kQuestion = QMB_YESNO | QMB_ICONQUESTION | QMB_SETFOREGROUND;

std::string TripOf(const char* key) {
    char trip[11];
    MakeTrip(key, trip);
    return trip;
}

bool Contains(const std::string& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class Entry : public IdentityTest {
protected:
    bool TripInGlobalRecord(const std::string& trip) const {
        std::string bytes(reinterpret_cast<const char*>(&g_my), sizeof(g_my));
        return Contains(bytes, trip);
    }
    // Every file below the data directory that holds `text`.
    std::vector<std::string> FilesHolding(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && Contains(ReadAll(e.path()), text))
                out.push_back(e.path().string());
        return out;
    }
};

TEST_F(Entry, NewAccountIsCreatedAfterTheQuestion) {
    const char* key = "Zq7#x9Lm";
    const std::string trip = TripOf(key);
    fe.answer = QID_YES;
    ASSERT_TRUE(EnterFromForm("たろう", key));

    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text,
              "下記のトリップでアカウントを新規作成します。\r\nよろしいですか？\r\n\r\nあなたのトリップ：" + trip);
    EXPECT_EQ(fe.boxes[0].title, "確認");
    EXPECT_EQ(fe.boxes[0].flags, kQuestion);
    EXPECT_EQ(fe.mainShown, 1);
    EXPECT_EQ(fe.entryHidden, 1);
    EXPECT_EQ(fe.infoLine, "[名前] たろう  [トリップ] " + trip);

    EXPECT_STREQ(g_my.name, "たろう");
    EXPECT_STREQ(g_my.tripPass, key);
    EXPECT_EQ(g_my.encTripLen, 16);
    EXPECT_FALSE(TripInGlobalRecord(trip));
    char decrypted[21];
    DecryptTrip(decrypted);
    EXPECT_EQ(decrypted, trip);
    char line[128];
    MainInfoLine(line, sizeof(line));
    EXPECT_EQ(std::string(line), fe.infoLine);

    auto registry = Lines(Disk("trip.txt"));
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry[0], trip + "\n");
    std::string name = registry[1].substr(0, registry[1].size() - 1);
    std::string stem = name.substr(0, name.find('.'));
    EXPECT_EQ(std::string(g_my.cQorFilePath), DataPath(stem.c_str()) + "\\" + name);
    auto qor = Lines(dir / stem / name);
    ASSERT_EQ(qor.size(), 21u);
    EXPECT_EQ(qor[0], trip + "\n");

    // The configuration save keeps the key only encrypted.
    SaveTripKey();
    EXPECT_EQ(ReadAll(Disk("trip")).size(), 8u);
    EXPECT_TRUE(FilesHolding(key).empty());

    // Entering again finds the account without asking.
    fe.boxes.clear();
    ASSERT_TRUE(EnterFromForm("たろう", key));
    EXPECT_TRUE(fe.boxes.empty());
    EXPECT_EQ(Lines(Disk("trip.txt")).size(), 2u);
}

TEST_F(Entry, NoKeepsTheEntryWindowOpen) {
    fe.answer = QID_NO;
    EXPECT_FALSE(EnterFromForm("hanako", "Zq7#x9Lm"));
    EXPECT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.mainShown, 0);
    EXPECT_EQ(fe.entryHidden, 0);
    EXPECT_EQ(ReadAll(Disk("trip.txt")), "");
    EXPECT_STREQ(g_my.cQorFilePath, "");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_directory();
    EXPECT_EQ(entries, 0u);
}

TEST_F(Entry, RefusalsShowTheirMessageAndComputeNothing) {
    struct {
        const char* name;
        const char* key;
        const char* text;
    } cases[] = {
        {"", "Zq7#x9Lm", "ユーザー名を入力してください。"},
        {"hanako", "", "パスワードを入力してください。"},
        {"hanako", "aaaaaaaa", nullptr},            // weak: the policy's message
        {"hanako", "12345678901234567", nullptr},   // too long
        {"hanako", "Tq4nW8xe", nullptr},            // the example key
    };
    for (const auto& c : cases) {
        fe.boxes.clear();
        EXPECT_FALSE(EnterFromForm(c.name, c.key)) << c.key;
        ASSERT_EQ(fe.boxes.size(), 1u) << c.key;
        if (c.text) {
            EXPECT_EQ(fe.boxes[0].text, c.text);
        }
        EXPECT_EQ(fe.boxes[0].flags & QMB_YESNO, 0u);
        EXPECT_EQ(g_my.encTripLen, 0);
        EXPECT_STREQ(g_my.tripPass, "");
        EXPECT_EQ(fe.mainShown, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(Disk("trip.txt")));
}

TEST_F(Entry, TypedTextIsCutToTheFieldWidths) {
    fe.answer = QID_NO;
    std::string longName(40, 'n');
    EnterFromForm(longName.c_str(), "Zq7#x9Lm");
    EXPECT_EQ(std::string(g_my.name), std::string(31, 'n'));
    // A double-byte character that would straddle the limit is left out.
    std::string dbcs = std::string(30, 'n') + "あ";
    EnterFromForm(dbcs.c_str(), "Zq7#x9Lm");
    EXPECT_EQ(std::string(g_my.name), std::string(30, 'n'));
    // A key of 16 bytes is kept whole.
    EnterFromForm("n", "0123456789abcdeF");
    EXPECT_STREQ(g_my.tripPass, "0123456789abcdeF");
}

TEST_F(Entry, AutomaticEntry) {
    // Not asked for, or nothing to enter with: no entry and no message.
    std::strcpy(g_my.name, "jiro");
    std::strcpy(g_my.tripPass, "Zq7#x9Lm");
    g_my.autoEntry = false;
    EXPECT_EQ(AutoEntryAtStart(), 0);
    g_my.autoEntry = true;
    g_my.name[0] = 0;
    EXPECT_EQ(AutoEntryAtStart(), 0);
    EXPECT_TRUE(fe.boxes.empty());

    // A weak saved key shows the policy's message and the entry window.
    std::strcpy(g_my.name, "jiro");
    std::strcpy(g_my.tripPass, "password");
    EXPECT_EQ(AutoEntryAtStart(), 0);
    EXPECT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.mainShown, 0);

    // A good key enters without the question, creating the account.
    fe.boxes.clear();
    std::strcpy(g_my.tripPass, "Zq7#x9Lm");
    EXPECT_EQ(AutoEntryAtStart(), 1);
    EXPECT_TRUE(fe.boxes.empty());
    EXPECT_EQ(fe.mainShown, 1);
    EXPECT_EQ(fe.infoLine, "[名前] jiro  [トリップ] " + TripOf("Zq7#x9Lm"));
    EXPECT_EQ(Lines(Disk("trip.txt")).at(0), TripOf("Zq7#x9Lm") + "\n");
    EXPECT_NE(g_my.cQorFilePath[0], 0);
    EXPECT_FALSE(TripInGlobalRecord(TripOf("Zq7#x9Lm")));
}

}  // namespace
