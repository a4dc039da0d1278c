// Entering under a name and a trip.
#include "shell/entry.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "identity/account.h"
#include "identity/policy.h"
#include "identity/trip.h"
#include "shell/frontend.h"
#include "shell/global.h"

namespace {

// Limits counted in bytes by CopySjis: a name keeps at most 31 bytes, a key is read as up to 19
// bytes for CheckTripKey and then cut to 16 bytes for storage.
enum { NAME_MAX_CHARS = 31, KEY_READ_CHARS = 19, KEY_MAX_CHARS = 16, TRIP_BUF = 21 };

// Shift_JIS lead bytes, the first byte of a double-byte character: 0x81–0x9F and 0xE0–0xFC.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Copies at most `maxBytes` bytes of `src`, never ending on half of a
// double-byte character.
void CopySjis(char* dst, size_t size, const char* src, size_t maxBytes) {
    // One byte of `dst` is kept for the terminating zero.
    if (maxBytes > size - 1) maxBytes = size - 1;
    size_t n = 0;
    while (src[n] && n < maxBytes) {
        // A lead byte counts as a two-byte character only when a nonzero byte follows it; a lead
        // byte at the end of `src` is copied alone.
        size_t w = IsLeadByte(static_cast<unsigned char>(src[n])) && src[n + 1] ? 2 : 1;
        // Example: maxBytes 31, n 30 and a lead byte next gives 32 > 31, so copying stops at 30
        // bytes rather than splitting the character.
        if (n + w > maxBytes) break;
        n += w;
    }
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void ShowEntered() {
    char line[128];
    MainInfoLine(line, sizeof(line));
    g_frontend->RefreshMainInfo(line);
    // The line holds the decrypted trip, so it is wiped once the front-end has it.
    OPENSSL_cleanse(line, sizeof(line));
    g_frontend->ShowMainWindow();
}

}  // namespace

void StoreTripOf(const char* key) {
    char trip[TRIP_BUF] = {0};
    MakeTrip(key, trip);
    unsigned char plain[16] = {0};
    // The trip goes into a zero-padded 16-byte block, and `encTripLen` records the ciphertext
    // length that DecryptTrip checks.
    std::memcpy(plain, trip, TRIP_LEN);
    g_my.encTripLen = BlowfishEncrypt(&g_my.memKey, plain, TRIP_LEN, g_my.encTrip);
    OPENSSL_cleanse(plain, sizeof(plain));
    OPENSSL_cleanse(trip, sizeof(trip));
}

void DecryptTrip(char* out) {
    std::memset(out, 0, TRIP_BUF);
    int len = g_my.encTripLen;
    // Accepts only a positive length that fits `encTrip` and is a multiple of the 8-byte Blowfish
    // block; otherwise `out` stays all zeros, an empty trip.
    if (len <= 0 || len > static_cast<int>(sizeof(g_my.encTrip)) || len % 8) return;
    unsigned char plain[sizeof(g_my.encTrip) + 8] = {0};
    BlowfishDecrypt(&g_my.memKey, g_my.encTrip, len, plain);
    std::memcpy(out, plain, TRIP_LEN);
    out[TRIP_LEN] = 0;
    OPENSSL_cleanse(plain, sizeof(plain));
}

void MainInfoLine(char* out, unsigned size) {
    char trip[TRIP_BUF];
    // The trip is decrypted only for the time it takes to format the line.
    DecryptTrip(trip);
    std::snprintf(out, size, "[名前] %s  [トリップ] %s", g_my.name, trip);
    OPENSSL_cleanse(trip, sizeof(trip));
}

bool EnterFromForm(const char* name, const char* key) {
    // A null name or key is read as empty.
    CopySjis(g_my.name, sizeof(g_my.name), name ? name : "", NAME_MAX_CHARS);
    char typed[KEY_READ_CHARS + 1];
    CopySjis(typed, sizeof(typed), key ? key : "", KEY_READ_CHARS);

    bool ok = false;
    char trip[TRIP_BUF] = {0};
    if (!g_my.name[0]) {
        Msg("ユーザー名を入力してください。", "確認", QMB_OK | QMB_ICONWARNING);
    } else if (CheckTripKey(typed)) {
        CopySjis(g_my.tripPass, sizeof(g_my.tripPass), typed, KEY_MAX_CHARS);
        StoreTripOf(g_my.tripPass);
        DecryptTrip(trip);

        ok = true;
        // A nonzero FindTrip result asks the user to confirm creating a new account; "No" leaves
        // `ok` false.
        if (FindTrip(trip) != 0) {
            char text[256];
            std::snprintf(text, sizeof(text),
                          "下記のトリップでアカウントを新規作成します。\r\nよろしいですか？\r\n\r\n"
                          "あなたのトリップ：%s",
                          trip);
            ok = Msg(text, "確認", QMB_YESNO | QMB_ICONQUESTION | QMB_SETFOREGROUND) == QID_YES;
        }
        if (ok) ok = SearchTripInFile(trip) == 0;
    }
    // Both buffers are wiped on every path before the early return.
    OPENSSL_cleanse(typed, sizeof(typed));
    OPENSSL_cleanse(trip, sizeof(trip));
    if (!ok) return false;

    AfterEntry();
    ShowEntered();
    g_frontend->ShowEntryWindow(false);
    return true;
}

int AutoEntryAtStart() {
    // Returns 0 when auto entry is off, the name is empty, the stored key fails or the trip file
    // search fails; 1 or -1 follows AfterEntry. Unlike the form, it asks no confirmation.
    if (!g_my.autoEntry || !g_my.name[0]) return 0;
    if (!CheckTripKey(g_my.tripPass)) return 0;
    StoreTripOf(g_my.tripPass);
    char trip[TRIP_BUF];
    DecryptTrip(trip);
    int opened = SearchTripInFile(trip);
    OPENSSL_cleanse(trip, sizeof(trip));
    if (opened != 0) return 0;  // reported; the entry window lets the user retry
    ShowEntered();
    return AfterEntry() ? 1 : -1;
}
