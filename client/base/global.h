// The engine's base, which every layer of the client may use: the record of
// the local user `g_my`, the table of unique identifiers, the chat-window
// slots, the timer actions, the stop flag, the Blowfish helpers and the
// error-report forms.
#pragma once

#include <openssl/blowfish.h>

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "quorvin_version.h"

// The number comes from the file VERSION (quorvin_version.h); the text is the
// one the windows and message boxes have always shown.
#define QUORVIN_VERSION_TITLE "Quorvin " QUORVIN_VERSION "β"

// Fixed network constants.
#define QUORVIN_MCAST_GROUP "239.192.1.2"
#define QUORVIN_UDP_PORT 51256
#define QUORVIN_MCAST_TTL 64

// Socket event channels (the window messages of the Win32 build).
enum {
    MSG_UDP = 1025,      // WM_USER+1
    MSG_TCP = 1026,      // WM_USER+2
    MSG_TCP_FILE = 1027  // WM_USER+3
};

// Main-window timers.
// Timers of the main loop.
enum {
    TIMER_SEARCH = 121,       // a search pass while the search is open
    TIMER_PROGRESS = 122,     // the transfer progress tick
    TIMER_REGISTER = 123,     // the registration with the rendezvous server
    TIMER_UNFINISHED = 124,   // closes connections that did not finish their handshake
    TIMER_JOIN_REPEAT = 125,  // the repeats of a join request
};

struct SockAddr4 {  // an IPv4 socket address (16 bytes, like sockaddr_in)
    std::uint16_t family;
    std::uint16_t port;   // network order
    std::uint32_t addr;   // network order
    std::uint8_t zero[8];
};

struct MyData {
    BF_KEY memKey;
    unsigned char encTrip[20];
    std::int32_t encTripLen;
    char name[32];
    char ip[41];
    char serverIp[41];
    char serverPort[10];
    char udpPort[10];
    char tcpPort[10];
    char tcpPortFile[10];
    char savedIp[41];
    char savedServerIp[41];
    char savedServerPort[10];
    char savedTcpPort[10];
    char savedTcpPortFile[10];
    bool portMapping;       // ask the gateway to map our ports ("PortMapping")
    bool savedPortMapping;  // the value the file keeps (changes act at the next start)
    char tripPass[18];
    bool savePass;  // keep the trip key (encrypted) for the next start
    bool saveName;  // keep the name for the next start
    bool autoEntry;
    plat::Socket UDPsock;
    SockAddr4 udpBindAddr;
    SockAddr4 mcastAddr;
    plat::Socket TCPlistenSo;
    plat::Socket TCPlistenSoFile;
    char ConPubKey[1024];
    char ConPriKey[1024];
    std::int32_t nameColor[3];  // R, G, B
    char cQorFilePath[260];
    char cAccountDir[260];
    bool fileRejume;
    bool fileEncrypt;
    bool autoResume;   // downloads that stopped short resume by themselves ("AutoResume")
    bool encryptFlag;
    char cDataDir[261];
    bool chatLog;              // keep the chat history on disk ("ChatLog")
    std::int32_t chatLogDays;  // history files older than this many days go at start-up ("ChatLogDays")
};

extern MyData g_my;

// Set once at shutdown; file workers poll it and end.
extern std::atomic<bool> g_stop;

// ---------------------------------------------------------------------------
// Unique identifiers (room numbers)
// ---------------------------------------------------------------------------

enum { UNIQUE_ID_SLOTS = 500 };
extern std::int32_t g_uniqueIds[UNIQUE_ID_SLOTS];

// A random identifier 1..32767 not in the table, stored in it; -1 (after its
// message) when the table is full.
std::int32_t MakeUniqueID();
// Frees an identifier (the room that used it went away).
void FreeUniqueID(std::int32_t id);

// ---------------------------------------------------------------------------
// Chat-window slots
// ---------------------------------------------------------------------------

enum { CHAT_SLOTS = 10 };

struct ChatSlot {
    std::int32_t nRoomNo;
    bool inUse;
    void* hwnd;  // the front-end's handle of the chat window
};

extern ChatSlot g_chatSlots[CHAT_SLOTS];

// Opens a chat window for room `roomNo`; its handle or nullptr (after the
// "これ以上チャットウインドウを開けません。" message when all slots are used).
void* OpenChatSlot(std::int32_t roomNo, bool bringToTop, bool flash);
// Clears the slot of room `roomNo`.
void ReleaseChatSlot(std::int32_t roomNo);
void* ChatWindowOfRoom(std::int32_t roomNo);
ChatSlot* ChatSlotOfRoom(std::int32_t roomNo);
// Number of slots in use.
int ChatSlotsInUse();

// ---------------------------------------------------------------------------
// The trip in memory
// ---------------------------------------------------------------------------

// Keeps `trip` (10 characters) only encrypted in g_my (encTrip under memKey).
void SetMyTrip(const char* trip);
// Decrypts the trip kept in g_my into `out` (at least 21 bytes, NUL-terminated;
// empty when no trip has been set yet).
void DecryptTrip(char* out);

// ---------------------------------------------------------------------------
// Timers of the main loop
// ---------------------------------------------------------------------------

// Registers the function that timer `id` runs (nullptr removes it). The
// platform's timer handler is DispatchTimer; plat::StartTimer/StopTimer
// start and stop the ticks.
void SetTimerAction(int id, void (*action)());
// Runs the action of timer `id`; start-up registers it with
// plat::SetTimerHandler.
void DispatchTimer(int id);

// ---------------------------------------------------------------------------
// Blowfish helpers (CBC, zero IV per call, zero padding to a multiple of 8)
// ---------------------------------------------------------------------------

// Fills `key` with a schedule from 117 random non-zero bytes (key length 126),
// or, when `text` is non-empty, from the text with its own length.
// `rawOut` (optional, 117 bytes) receives the random key bytes.
void MakeBlowfishKey(BF_KEY* key, const char* text, unsigned char* rawOut = nullptr);
// Fills `out` (len bytes) with random bytes none of which is zero.
void RandomNonZero(unsigned char* out, size_t len);
// Encrypts/decrypts `len` bytes (<= 1500). Returns the output length (len
// rounded up to a multiple of 8); `out` must hold that many bytes.
int BlowfishEncrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out);
int BlowfishDecrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out);

// ---------------------------------------------------------------------------
// Error-report forms
// ---------------------------------------------------------------------------

// Long form for protocol and parsing failures, title "Error", warning icon.
// `file` is the source path (its module name and extension are shown).
// Both report forms are gated: while another report's box is open, or when
// the same report was shown within the quiet time (30 s from the box's
// closing), the report goes to the standard output instead of a box, so
// that a peer repeating a fault cannot raise a stream of boxes.
void ReportLong(const char* file, int line, const char* message);
#define REPORT_LONG(msg) ReportLong(__FILE__, __LINE__, (msg))
// Short form for socket failures: "エラーが発生しました。\n\nエラー番号\t： %d".
void ReportShort(const char* title, int error);
// Any other report that a peer can cause again and again (a file that cannot
// be opened for each request ...): `text` in a box titled `title`, gated like
// the two forms above.
void ReportGated(const char* text, const char* title);
// What a peer sent that is dropped without a box (a request for no transfer
// of ours ...): one line on the standard output.
void TellStdout(const char* text);
// The quiet time of a repeated report (tests); also forgets what was shown.
void SetReportQuietSeconds(int seconds);

// Bounded copy: at most `maxChars` characters (and never more than fits in
// `size` bytes with the terminator). Always terminates; a null `src` copies
// nothing. CopyField is the form for a fixed array.
void CopyBounded(char* dst, size_t size, const char* src, size_t maxChars = (size_t)-1);
template <size_t N>
inline void CopyField(char (&dst)[N], const char* src, size_t maxChars = (size_t)-1) {
    CopyBounded(dst, N, src, maxChars);
}
