// The client's global record, the identifier table, the chat-window slots,
// the trip in memory, the timer actions, the Blowfish helpers and the
// error-report forms.
#include "base/global.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/frontend.h"
#include "base/prefs.h"

MyData g_my;
WindowPrefs g_windowPrefs;
std::atomic<bool> g_stop{false};
Frontend* g_frontend = nullptr;

std::int32_t g_uniqueIds[UNIQUE_ID_SLOTS];
ChatSlot g_chatSlots[CHAT_SLOTS];

// ---------------------------------------------------------------------------
// Unique identifiers
// ---------------------------------------------------------------------------

std::int32_t MakeUniqueID() {
    // The free slot is found before any number is drawn, so a full table fails at once instead of
    // looping forever.
    int freeSlot = -1;
    for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
        if (g_uniqueIds[i] == 0) {
            freeSlot = i;
            break;
        }
    }
    if (freeSlot < 0) {
        Msg("MakeUniqueID()が失敗しました。", "エラー");
        return -1;
    }
    // Ends because, with a slot free, at most 499 of the 32767 non-zero values are taken; each
    // pass draws again until one matches no slot.
    for (;;) {
        // 0..32767 whatever RAND_MAX is; free slots hold 0, so 0 always
        // collides and is never handed out.
        std::int32_t r = std::rand() & 0x7FFF;
        bool taken = false;
        for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
            if (g_uniqueIds[i] == r) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            g_uniqueIds[freeSlot] = r;
            return r;
        }
    }
}

void FreeUniqueID(std::int32_t id) {
    // Zero marks a free slot and -1 is the failure value, so neither is ever looked up. Only the
    // first matching slot is cleared; an unknown id changes nothing.
    if (id <= 0) return;
    for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
        if (g_uniqueIds[i] == id) {
            g_uniqueIds[i] = 0;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Chat-window slots
// ---------------------------------------------------------------------------

void* OpenChatSlot(std::int32_t roomNo, bool bringToTop, bool flash) {
    for (int i = 0; i < CHAT_SLOTS; ++i) {
        ChatSlot& s = g_chatSlots[i];
        if (s.inUse) continue;
        s.inUse = true;
        s.nRoomNo = roomNo;
        s.hwnd = g_frontend->CreateChatWindow(roomNo, bringToTop, flash);
        if (!s.hwnd) {
            // No window: the slot stays free for the next room.
            s.inUse = false;
            s.nRoomNo = 0;
        }
        return s.hwnd;
    }
    Msg("これ以上チャットウインドウを開けません。", "報告");
    return nullptr;
}

// Only the record is cleared; the front-end's window is not touched here.
void ReleaseChatSlot(std::int32_t roomNo) {
    ChatSlot* s = ChatSlotOfRoom(roomNo);
    if (!s) return;
    s->inUse = false;
    s->nRoomNo = 0;
    s->hwnd = nullptr;
}

ChatSlot* ChatSlotOfRoom(std::int32_t roomNo) {
    for (int i = 0; i < CHAT_SLOTS; ++i)
        if (g_chatSlots[i].inUse && g_chatSlots[i].nRoomNo == roomNo) return &g_chatSlots[i];
    return nullptr;
}

void* ChatWindowOfRoom(std::int32_t roomNo) {
    ChatSlot* s = ChatSlotOfRoom(roomNo);
    return s ? s->hwnd : nullptr;
}

int ChatSlotsInUse() {
    int n = 0;
    for (int i = 0; i < CHAT_SLOTS; ++i)
        if (g_chatSlots[i].inUse) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// The trip in memory
// ---------------------------------------------------------------------------

enum { TRIP_CHARS = 10, TRIP_OUT = 21 };

// At most 10 characters go into a zeroed 16-byte buffer, so a shorter trip is zero-padded. The 10
// bytes encrypt to 16 (rounded up to 8), which fits encTrip's 20. The plain copy is wiped
// afterwards.
void SetMyTrip(const char* trip) {
    unsigned char plain[16] = {0};
    std::memcpy(plain, trip, strnlen(trip, TRIP_CHARS));
    g_my.encTripLen = BlowfishEncrypt(&g_my.memKey, plain, TRIP_CHARS, g_my.encTrip);
    OPENSSL_cleanse(plain, sizeof(plain));
}

void DecryptTrip(char* out) {
    std::memset(out, 0, TRIP_OUT);
    int len = g_my.encTripLen;
    // Rejects a length never set (0), one longer than encTrip, or one that is not whole 8-byte
    // blocks; `out` then stays all zeros, the empty trip.
    if (len <= 0 || len > static_cast<int>(sizeof(g_my.encTrip)) || len % 8) return;
    unsigned char plain[sizeof(g_my.encTrip) + 8] = {0};
    BlowfishDecrypt(&g_my.memKey, g_my.encTrip, len, plain);
    // Only the first 10 decrypted bytes are kept, so the zero padding is dropped. out[10] ends the
    // string even when all 10 characters are non-zero.
    std::memcpy(out, plain, TRIP_CHARS);
    out[TRIP_CHARS] = 0;
    OPENSSL_cleanse(plain, sizeof(plain));
}

// ---------------------------------------------------------------------------
// Timer actions
// ---------------------------------------------------------------------------

namespace {

struct TimerAction {
    int id;
    void (*action)();
};
// Eight entries; an id of 0 marks a free one.
TimerAction g_timerActions[8];

}  // namespace

// An entry already holding `id` is updated in place, and a null action frees it by setting its id
// to 0. A new id takes the first free entry; when all eight are taken, the registration is dropped
// silently.
void SetTimerAction(int id, void (*action)()) {
    for (TimerAction& t : g_timerActions) {
        if (t.id == id) {
            t.id = action ? id : 0;
            t.action = action;
            return;
        }
    }
    if (!action) return;
    for (TimerAction& t : g_timerActions) {
        if (t.id == 0) {
            t.id = id;
            t.action = action;
            return;
        }
    }
}

// Runs every matching entry that has an action; an id with no entry runs nothing.
void DispatchTimer(int id) {
    for (const TimerAction& t : g_timerActions)
        if (t.id == id && t.action) t.action();
}

// ---------------------------------------------------------------------------
// Blowfish helpers
// ---------------------------------------------------------------------------

namespace {

// 117 random bytes go into a zeroed 127-byte buffer and the schedule uses 126 of them, so the
// key's last 9 bytes are zeros.
enum { kMaxPlain = 1500, kRandomKeyBytes = 117, kKeyBuffer = 127, kKeyLength = 126 };

// Rounds up to a multiple of 8: 10 gives 17 & ~7 = 16, 16 stays 16, 0 stays 0.
int RoundUp8(int len) { return (len + 7) & ~7; }

// Tries the platform's source first and falls back to OpenSSL's RAND_bytes; false only when both
// fail.
bool SystemRandom(unsigned char* out, size_t len) {
    if (plat::RandomBytes(out, len)) return true;
    return RAND_bytes(out, (int)len) == 1;
}

// Bad arguments return -1. The input is copied into a zeroed buffer, so the padding bytes are
// zeros. Each call starts from a fresh zero IV, so equal input under one key always gives equal
// output. At the limit, 1500 rounds to 1504, which fits the 1508-byte buffer.
int Crypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out, int enc) {
    if (len < 0 || len > kMaxPlain || !key || (!in && len > 0) || !out) return -1;
    unsigned char buf[kMaxPlain + 8];
    memset(buf, 0, sizeof buf);
    if (len > 0) memcpy(buf, in, (size_t)len);
    int outLen = RoundUp8(len);
    unsigned char iv[8] = {0};
    // With len 0 nothing is written and 0 returns.
    if (outLen > 0) BF_cbc_encrypt(buf, out, outLen, key, iv, enc);
    return outLen;
}

}  // namespace

// Each byte is drawn again until it is non-zero. When the system source fails, std::rand supplies
// that draw, so the loop still ends.
void RandomNonZero(unsigned char* out, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char b = 0;
        while (b == 0) {
            if (!SystemRandom(&b, 1)) b = (unsigned char)(std::rand() % 256);
        }
        out[i] = b;
    }
}

// Non-empty text keys the schedule with its own length and leaves rawOut untouched; null or empty
// text gives a random key.
void MakeBlowfishKey(BF_KEY* key, const char* text, unsigned char* rawOut) {
    if (text && *text) {
        BF_set_key(key, (int)strlen(text), reinterpret_cast<const unsigned char*>(text));
        return;
    }
    unsigned char buf[kKeyBuffer];
    memset(buf, 0, sizeof buf);
    RandomNonZero(buf, kRandomKeyBytes);
    BF_set_key(key, kKeyLength, buf);
    // rawOut receives only the 117 random bytes, not the 9 trailing zeros of the key.
    if (rawOut) memcpy(rawOut, buf, kRandomKeyBytes);
    OPENSSL_cleanse(buf, sizeof buf);
}

int BlowfishEncrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out) {
    return Crypt(key, in, len, out, BF_ENCRYPT);
}

int BlowfishDecrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out) {
    return Crypt(key, in, len, out, BF_DECRYPT);
}

// ---------------------------------------------------------------------------
// Error-report forms
// ---------------------------------------------------------------------------

namespace {

// Reports of protocol and socket failures are mostly caused by what a peer
// sends, so a peer that keeps sending the same fault must not become a stream
// of message boxes. A report is shown as a box only when no other report box
// is open (a box runs its own message loop, in which more packets arrive) and
// the same report was not shown within the quiet time; otherwise it is told
// on the standard output only.
int g_reportBoxesOpen = 0;
int g_reportQuietSeconds = 30;
std::map<std::string, std::chrono::steady_clock::time_point> g_reportShown;

void GatedReport(const std::string& key, const char* text, const char* title) {
    auto now = std::chrono::steady_clock::now();
    auto it = g_reportShown.find(key);
    bool recent = it != g_reportShown.end() &&
                  now - it->second < std::chrono::seconds(g_reportQuietSeconds);
    if (g_reportBoxesOpen > 0 || recent) {
        std::printf("%s: %s\n", title, text);
        std::fflush(stdout);
        return;
    }
    // Once 256 distinct reports are remembered, the whole map is forgotten, so any of them may
    // show as a box again at once.
    if (g_reportShown.size() >= 256) g_reportShown.clear();
    // The count stays raised while the box is open, so a report arriving in the box's own message
    // loop goes to the standard output.
    ++g_reportBoxesOpen;
    Msg(text, title, QMB_ICONWARNING);
    --g_reportBoxesOpen;
    // The quiet time runs from when the box was closed.
    g_reportShown[key] = std::chrono::steady_clock::now();
}

}  // namespace

void SetReportQuietSeconds(int seconds) {
    // A negative value becomes 0; then `now - shown < 0s` is never true, and only the open-box
    // gate remains.
    g_reportQuietSeconds = seconds < 0 ? 0 : seconds;
    g_reportShown.clear();
}

void ReportLong(const char* file, int line, const char* message) {
    // Read before anything else can change the platform's last error.
    long lastError = plat::LastError();
    // Module name and extension of the source path.
    const char* base = file ? file : "";
    // Keeps the text after the last '/', '\\' or ':', so "src/net/udp.cpp" becomes "udp.cpp".
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    char stem[260];
    CopyField(stem, base);
    // Splits at the last dot: "udp.cpp" gives stem "udp" and ext ".cpp"; a stem longer than 259
    // characters is cut at the buffer's end.
    const char* dot = strrchr(base, '.');
    const char* ext = "";
    if (dot) {
        stem[dot - base < (long)sizeof stem ? dot - base : sizeof stem - 1] = '\0';
        ext = dot;
    }
    char text[1024];
    snprintf(text, sizeof text,
             "エラーが発生しました。\r\n\r\nファイル\t\t：　%s%s\r\n行番号\t\t：　%d\r\n"
             "GetLastError()\t：　%d\r\nメッセージ\t\t：　%s\r\n",
             stem, ext, line, (int)lastError, message ? message : "");
    // The key joins module, line and message, so one fault at one place is gated, while a
    // different message from the same line shows.
    GatedReport(std::string(stem) + ext + ":" + std::to_string(line) + ":" + (message ? message : ""), text,
                "Error");
}

void ReportShort(const char* title, int error) {
    char text[128];
    snprintf(text, sizeof text, "エラーが発生しました。\n\nエラー番号\t： %d", error);
    // Reports share a gate only when both title and error number match.
    GatedReport(std::string(title ? title : "") + ":" + std::to_string(error), text, title ? title : "");
}

void ReportGated(const char* text, const char* title) {
    GatedReport(std::string(title ? title : "") + ":" + (text ? text : ""), text ? text : "", title ? title : "");
}

void TellStdout(const char* text) {
    std::printf("%s\n", text ? text : "");
    std::fflush(stdout);
}

// Copies min(strlen, maxChars, size - 1) bytes: "abcdefghij" with maxChars 5 into 8 bytes gives
// "abcde". memmove allows dst and src to overlap. A null dst or zero size does nothing.
void CopyBounded(char* dst, size_t size, const char* src, size_t maxChars) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = strlen(src);
    if (n > maxChars) n = maxChars;
    if (n > size - 1) n = size - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
}
