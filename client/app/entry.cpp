// Entering under a name and a trip.
#include "app/entry.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "base/frontend.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "common/sjis.h"
#include "identity/account.h"
#include "identity/policy.h"
#include "identity/trip.h"

namespace {

// Keys are read into `typed` with up to 19 characters and checked in that form, but only the first
// 16 are kept in g_my.tripPass. TRIP_BUF is the size of every buffer that holds a plain trip for
// MakeTrip or DecryptTrip.
enum { NAME_MAX_CHARS = 31, KEY_READ_CHARS = 19, KEY_MAX_CHARS = 16, TRIP_BUF = 21 };

void ShowEntered() {
    char line[128];
    MainInfoLine(line, sizeof(line));
    g_frontend->RefreshMainInfo(line);
    // The line holds the decrypted trip, so it is wiped once the main window has its copy.
    OPENSSL_cleanse(line, sizeof(line));
    g_frontend->ShowMainWindow();
}

}  // namespace

void StoreTripOf(const char* key) {
    char trip[TRIP_BUF] = {0};
    MakeTrip(key, trip);
    SetMyTrip(trip);
    // The plain trip exists only in this stack buffer; after SetMyTrip has stored it encrypted,
    // the buffer is wiped.
    OPENSSL_cleanse(trip, sizeof(trip));
}

void MainInfoLine(char* out, unsigned size) {
    char trip[TRIP_BUF];
    DecryptTrip(trip);
    std::snprintf(out, size, "[名前] %s  [トリップ] %s", g_my.name, trip);
    OPENSSL_cleanse(trip, sizeof(trip));
}

bool EnterFromForm(const char* name, const char* key) {
    sjis::Copy(g_my.name, sizeof(g_my.name), name ? name : "", NAME_MAX_CHARS);
    char typed[KEY_READ_CHARS + 1];
    sjis::Copy(typed, sizeof(typed), key ? key : "", KEY_READ_CHARS);

    bool ok = false;
    char trip[TRIP_BUF] = {0};
    // A name that copies to nothing, including a null `name`, stops here before the key is
    // checked.
    if (!g_my.name[0]) {
        Msg("ユーザー名を入力してください。", "確認", QMB_OK | QMB_ICONWARNING);
    } else if (CheckTripKey(typed)) {
        sjis::Copy(g_my.tripPass, sizeof(g_my.tripPass), typed, KEY_MAX_CHARS);
        StoreTripOf(g_my.tripPass);
        DecryptTrip(trip);

        ok = true;
        // A non-zero FindTrip result is taken as a trip with no account yet, so the user must
        // confirm before one is created; a known trip keeps `ok` true without asking.
        if (FindTrip(trip) != 0) {
            char text[256];
            std::snprintf(text, sizeof(text),
                          "下記のトリップでアカウントを新規作成します。\r\nよろしいですか？\r\n\r\n"
                          "あなたのトリップ：%s",
                          trip);
            ok = Msg(text, "確認", QMB_YESNO | QMB_ICONQUESTION | QMB_SETFOREGROUND) == QID_YES;
        }
        // SearchTripInFile returns 0 when the account opened; any other value refuses entry.
        if (ok) ok = SearchTripInFile(trip) == 0;
    }
    // Both buffers are wiped on every path, including refusals, before the early return.
    OPENSSL_cleanse(typed, sizeof(typed));
    OPENSSL_cleanse(trip, sizeof(trip));
    if (!ok) return false;

    AfterEntry();
    ShowEntered();
    g_frontend->ShowEntryWindow(false);
    return true;
}

int AutoEntryAtStart() {
    if (!g_my.autoEntry || !g_my.name[0]) return 0;
    if (!CheckTripKey(g_my.tripPass)) return 0;
    StoreTripOf(g_my.tripPass);
    char trip[TRIP_BUF];
    DecryptTrip(trip);
    int opened = SearchTripInFile(trip);
    OPENSSL_cleanse(trip, sizeof(trip));
    if (opened != 0) return 0;  // reported; the entry window lets the user retry
    ShowEntered();
    // Here the main window is shown before AfterEntry, so -1 means the window is up but the friend
    // tree failed.
    return AfterEntry() ? 1 : -1;
}

void EntryFormPreset(char* name, char* key) {
    // The sizes 32 and 18 match the form buffers: 31 name characters or 16 key characters, plus
    // the terminator.
    sjis::Copy(name, 32, g_my.name, NAME_MAX_CHARS);
    sjis::Copy(key, 18, g_my.tripPass, KEY_MAX_CHARS);
}

void KeepEntryForm(const char* name, const char* key) {
    sjis::Copy(g_my.name, sizeof(g_my.name), name ? name : "", NAME_MAX_CHARS);
    sjis::Copy(g_my.tripPass, sizeof(g_my.tripPass), key ? key : "", KEY_MAX_CHARS);
}
