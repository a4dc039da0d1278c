// The password policy for trip keys: a length rule, a list of weak
// passwords, and the example passwords of the advice text.
#include "identity/policy.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/frontend.h"
#include "common/sjis.h"

namespace {

const char kEmptyText[] = "パスワードを入力してください。";
const char kLengthText[] = "パスワードを半角英数で5文字以上、16文字以内で入力してください。\n\n";
// Shown for keys of 1 to 4 bytes. The good examples quoted in it are the same strings as
// kExamples, and IsExampleTripKey refuses them.
const char kAdviceText[] =
    "パスワードを半角英数で5文字以上、16文字以内で入力してください。\n\nパスワードから生成されるトリップは、あなたを識別する大切なものです。\n\n推測されにくい8バイトのトリップキーを入力してください。\n\n\n  良い例 ： Tq4nW8xe　 もk歌R5f　 す７えさ\n\n  悪い例 ： aaaaaaaa   12345678";
const char kWeakText[] =
    "パスワードが簡単過ぎます。\n\nパスワードから生成されるトリップは、あなたを識別する大切なものです。\n\n推測されにくい8バイトのトリップキーを入力してください。\n\n\n  良い例 ： Tq4nW8xe　 もk歌R5f　 す７えさ\n\n  悪い例 ： aaaaaaaa   12345678";
const char kExampleText[] =
    "良い例にあげたパスワードから同一のキーは、\n\nセキュリティのため利用できないことになっています。";

// The three good examples of the advice text.
const char* const kExamples[3] = {"Tq4nW8xe", "もk歌R5f", "す７えさ"};

std::string Repeat(const std::string& unit, int times) {
    std::string s;
    // A count of zero or less gives an empty string.
    for (int i = 0; i < times; i++) s += unit;
    return s;
}

// One character of a Shift-JIS string: two bytes for a lead byte with its
// trail byte, else one.
std::vector<std::string> Chars(const char* s) {
    std::vector<std::string> out;
    const size_t len = std::strlen(s);
    for (size_t i = 0; i < len;) {
        size_t n = sjis::CharLen(s, i, len);
        out.emplace_back(s + i, n);
        i += n;
    }
    return out;
}

std::vector<std::string> BuildWeakList() {
    std::vector<std::string> w;
    // Single-byte runs cover lengths 5 to 8, which matches the range a key reaches after passing
    // the length checks of CheckTripKey.
    for (char c = 'a'; c <= 'z'; c++)
        for (int n = 5; n <= 8; n++) w.push_back(std::string(n, c));
    for (char c = '1'; c <= '8'; c++)
        for (int n = 5; n <= 8; n++) w.push_back(std::string(n, c));
    // '9' and '0' only go up to length 7.
    for (char c : {'9', '0'})
        for (int n = 5; n <= 7; n++) w.push_back(std::string(n, c));
    for (const char* s : {"12345", "123456", "1234567", "12345678", "01234", "012345", "0123456",
                          "01234567"})
        w.push_back(s);
    for (char c = 'A'; c <= 'Z'; c++)
        for (int n = 5; n <= 8; n++) w.push_back(std::string(n, c));
    for (char c : {'!', '?', '*', '_', '#', '$', '%', '&'})
        for (int n = 5; n <= 8; n++) w.push_back(std::string(n, c));
    // Full-width consonant keys, in keyboard order.
    for (const std::string& c : Chars("ｑｗｒｔｙｐｓｄｆｇｈｊｋｌｚｘｃｖｂｎｍ"))
        for (int n = 3; n <= 4; n++) w.push_back(Repeat(c, n));
    // Full-width marks.
    for (const std::string& c : Chars("、。・￥」「"))
        for (int n = 3; n <= 4; n++) w.push_back(Repeat(c, n));
    // Hiragana.
    for (const std::string& c : Chars("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもわをんやゆよらりるれろ"))
        for (int n = 3; n <= 4; n++) w.push_back(Repeat(c, n));
    for (const char* s : {"あいうえ", "かきくけ", "さしすせ", "たちつて", "なにぬね", "はひふへ", "まみむめ", "らりるれ"})
        w.push_back(s);
    // Full-width digits.
    for (const std::string& c : Chars("１２３４５６７８９０"))
        for (int n = 3; n <= 4; n++) w.push_back(Repeat(c, n));
    for (const char* s : {"１２３", "１２３４", "０１２", "０１２３"}) w.push_back(s);
    for (const char* s : {"hogehoge", "hoge", "pass", "password"}) w.push_back(s);
    return w;
}

}  // namespace

const std::vector<std::string>& WeakTripKeys() {
    // Built once, on the first call; function-local static initialisation is thread-safe since
    // C++11.
    static const std::vector<std::string> list = BuildWeakList();
    return list;
}

bool IsWeakTripKey(const char* key) {
    for (const std::string& w : WeakTripKeys())
        if (std::strcmp(key, w.c_str()) == 0) return true;
    return false;
}

bool IsExampleTripKey(const char* key) {
    for (const char* e : kExamples)
        if (std::strcmp(key, e) == 0) return true;
    return false;
}

bool CheckTripKey(const char* key) {
    // The length is counted in bytes, so three two-byte characters count as 6 and pass the length
    // checks.
    size_t len = std::strlen(key);
    if (len == 0) {
        Msg(kEmptyText, "警告", QMB_OK | QMB_ICONWARNING);
        return false;
    }
    // Checked before the short-key rule, so that a 17-byte key gets the length message rather than
    // the advice.
    if (len > 16) {
        Msg(kLengthText, "確認", QMB_OK | QMB_ICONWARNING);
        return false;
    }
    if (len <= 4) {
        Msg(kAdviceText, "警告", QMB_OK | QMB_ICONWARNING);
        return false;
    }
    // A 5-byte "aaaaa" passes both length checks and is refused here.
    if (IsWeakTripKey(key)) {
        Msg(kWeakText, "警告", QMB_OK | QMB_ICONWARNING);
        return false;
    }
    if (IsExampleTripKey(key)) {
        Msg(kExampleText, "警告", QMB_OK | QMB_ICONWARNING);
        return false;
    }
    return true;
}
