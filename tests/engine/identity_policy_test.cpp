// The password policy for trip keys.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "identity/policy.h"
#include "identity_fixture.h"

namespace {

using identity_test::RecordingFrontend;

// kEmpty is the refusal for an empty key; the "" case gets it instead of kAdvice, so the empty
// check comes before the length rule.
const char kEmpty[] = "パスワードを入力してください。";
// kLong is the refusal for keys over 16 bytes, and the only one shown with a different title. The
// limit counts bytes: "ああああああああa" is eight double-byte characters plus one byte, 17 bytes, and is
// refused, while the 16-digit key passes.
const char kLong[] = "パスワードを半角英数で5文字以上、16文字以内で入力してください。\n\n";
// kAdvice is the refusal for keys under five bytes; "ああ" is four bytes and gets it like "aaaa".
const char kAdvice[] =
    "パスワードを半角英数で5文字以上、16文字以内で入力してください。\n\nパスワードから生成されるトリップは、あなたを識別する大切なものです。\n\n推測されにくい8バイトのトリップキーを入力してください。\n\n\n  良い例 ： Tq4nW8xe　 もk歌R5f　 す７えさ\n\n  悪い例 ： aaaaaaaa   12345678";
// kWeak is the refusal for keys of five or more bytes that are found in WeakTripKeys().
const char kWeak[] =
    "パスワードが簡単過ぎます。\n\nパスワードから生成されるトリップは、あなたを識別する大切なものです。\n\n推測されにくい8バイトのトリップキーを入力してください。\n\n\n  良い例 ： Tq4nW8xe　 もk歌R5f　 す７えさ\n\n  悪い例 ： aaaaaaaa   12345678";
// kExample is the refusal for the three keys quoted in the advice text. The match is exact and
// case-sensitive, so "tq4nw8xe" and "Tq4nW8xf" pass.
const char kExample[] =
    "良い例にあげたパスワードから同一のキーは、\n\nセキュリティのため利用できないことになっています。";

// Swaps the global front-end for a recording one so that message boxes can be inspected; TearDown
// puts the previous pointer back for later tests.
class Policy : public ::testing::Test {
protected:
    RecordingFrontend fe;
    Frontend* saved = nullptr;
    void SetUp() override {
        saved = g_frontend;
        g_frontend = &fe;
    }
    void TearDown() override { g_frontend = saved; }

    // Runs the check; on refusal expects exactly one box with `text`/`title`.
    void Expect(const std::string& key, const char* text, const char* title) {
        // Cleared first so that each call judges only the boxes raised by its own check.
        fe.boxes.clear();
        bool ok = CheckTripKey(key.c_str());
        // A null text means the key must be accepted without any box.
        if (!text) {
            EXPECT_TRUE(ok) << key;
            EXPECT_TRUE(fe.boxes.empty()) << key;
            return;
        }
        EXPECT_FALSE(ok) << key;
        // ASSERT rather than EXPECT, so that boxes[0] below is only read when it exists.
        ASSERT_EQ(fe.boxes.size(), 1u) << key;
        EXPECT_EQ(fe.boxes[0].text, text) << key;
        EXPECT_EQ(fe.boxes[0].title, title) << key;
        // A refusal is a plain notice, never a yes/no question.
        EXPECT_EQ(fe.boxes[0].flags & QMB_YESNO, 0u);
    }
};

TEST_F(Policy, TheWeakListHasItsEntriesInOrder) {
    const auto& w = WeakTripKeys();
    ASSERT_EQ(w.size(), 468u);
    // The set having the same 468 entries proves that the list holds no duplicates.
    EXPECT_EQ(std::set<std::string>(w.begin(), w.end()).size(), 468u);
    // The marks pin the first and last index of each run of entries, e.g. 103 and 104, so that a
    // shift anywhere in the order fails.
    struct {
        size_t index;
        const char* entry;
    } marks[] = {
        {0, "aaaaa"},          {3, "aaaaaaaa"},        {103, "zzzzzzzz"},   {104, "11111"},
        {135, "88888888"},     {136, "99999"},         {138, "9999999"},    {141, "0000000"},
        {142, "12345"},        {149, "01234567"},      {150, "AAAAA"},      {253, "ZZZZZZZZ"},
        {254, "!!!!!"},        {258, "?????"},         {285, "&&&&&&&&"},   {286, "ｑｑｑ"},
        {287, "ｑｑｑｑ"},     {327, "ｍｍｍｍ"},      {328, "、、、"},     {334, "￥￥￥"},
        {339, "「「「「"},     {340, "あああ"},        {431, "ろろろろ"},   {432, "あいうえ"},
        {439, "らりるれ"},     {440, "１１１"},        {458, "０００"},     {459, "００００"},
        {460, "１２３"},       {463, "０１２３"},      {464, "hogehoge"},   {465, "hoge"},
        {466, "pass"},         {467, "password"},
    };
    for (const auto& m : marks) EXPECT_EQ(w[m.index], m.entry) << m.index;
}

TEST_F(Policy, EveryListEntryIsRefused) {
    for (const std::string& entry : WeakTripKeys()) {
        EXPECT_TRUE(IsWeakTripKey(entry.c_str())) << entry;
        // "hoge" and "pass" are refused by the length rule first.
        if (entry.size() <= 4)
            Expect(entry, kAdvice, "警告");
        else
            Expect(entry, kWeak, "警告");
    }
}

// Each key sits next to a neighbour that differs by one byte or by case, to pin each rule's exact
// edge.
TEST_F(Policy, RulesAndNeighbours) {
    struct {
        const char* key;
        const char* text;
        const char* title;
    } cases[] = {
        {"", kEmpty, "警告"},
        {"aaaa", kAdvice, "警告"},
        {"ああ", kAdvice, "警告"},
        {"a", kAdvice, "警告"},
        {"aaaaa", kWeak, "警告"},
        {"aaaaaaaaa", nullptr, nullptr},
        {"9999999", kWeak, "警告"},
        {"0000000", kWeak, "警告"},
        {"99999999", nullptr, nullptr},
        {"00000000", nullptr, nullptr},
        {"あああ", kWeak, "警告"},
        {"、、、", kWeak, "警告"},
        {"、、、、", kWeak, "警告"},
        {"password", kWeak, "警告"},
        {"Password", nullptr, nullptr},
        {"PASSWORD", nullptr, nullptr},
        {"passwordx", nullptr, nullptr},
        {"xaaaaa", nullptr, nullptr},
        {"12345678901234567", kLong, "確認"},
        {"1234567890123456", nullptr, nullptr},
        {"ああああああああa", kLong, "確認"},
        {"Tq4nW8xe", kExample, "警告"},
        {"もk歌R5f", kExample, "警告"},
        {"す７えさ", kExample, "警告"},
        {"Tq4nW8xf", nullptr, nullptr},
        {"tq4nw8xe", nullptr, nullptr},
    };
    for (const auto& c : cases) Expect(c.key, c.text, c.title);
    EXPECT_TRUE(IsExampleTripKey("す７えさ"));
    // The trailing space makes the match fail, so example keys are compared as whole strings.
    EXPECT_FALSE(IsExampleTripKey("す７えさ "));
    // Nine a's are not on the list even though eight are, so the weak check is an exact lookup.
    EXPECT_FALSE(IsWeakTripKey("aaaaaaaaa"));
}

}  // namespace
