// The one interface between the client engine and whatever shows it to the
// user: the Win32 dialogs (client/win32) or the console (client/cli).
//
// The engine calls these methods on the main thread only. Texts are Shift-JIS;
// the front-end converts them at its edge. Window handles are the front-end's
// own opaque values; the engine only stores and passes them back.
//
// Only MessageBox must be implemented; every other method has a do-nothing
// default, so a front-end (or a test's fake) overrides what it shows.
#pragma once

#include <cstddef>
#include <cstdint>

// Message-box flags and results: the same numbers as the Win32 MB_* / ID* values.
enum : unsigned {
    QMB_OK = 0x0,
    QMB_OKCANCEL = 0x1,  // returns QID_OK or QID_CANCEL
    QMB_YESNO = 0x4,
    QMB_ICONERROR = 0x10,
    QMB_ICONQUESTION = 0x20,
    QMB_ICONWARNING = 0x30,
    QMB_ICONINFORMATION = 0x40,
    QMB_DEFBUTTON2 = 0x100,  // the second button (No, Cancel) is the default
    QMB_SETFOREGROUND = 0x10000,
};
enum : int { QID_OK = 1, QID_CANCEL = 2, QID_YES = 6, QID_NO = 7 };

// Kinds of line in a room's log.
enum RoomLineKind {
    LINE_CHAT = 1,    // chat text: `who` said `text`; `colour` is the speaker's colour
    LINE_MEMBER = 2,  // an arrival or a departure: `who` is the member's "name(trip)",
                      // `text` what happened ("さんが入室しました。\r\n")
    LINE_NOTICE = 3,  // the client's own notice in the room: `text` alone
};

// One line of a room's log. Texts are Shift-JIS with "\r\n" line breaks.
struct RoomLineInfo {
    RoomLineKind kind;
    const char* who;       // the speaker or the member label; "" for notices
    const char* text;
    std::uint32_t colour;  // 0x00BBGGRR
    // Notices only: how much of the notice's end is left in the plain colour,
    // counted as the chat log counts it (0 for a one-line notice, 1 for a
    // two-line one: the final line break stays plain either way).
    int plainTail;
    // The link the user can act on that the text carries (its last
    // occurrence in `text`: a file offer's download link, a stop link), or
    // nullptr. A click on it goes to FileLinkClicked (transfer/transfer_ui.h)
    // with the line's id.
    const char* link;
};

// What an offered file is at the moment, as the log's links show it.
enum OfferState {
    OFFER_OFFERED = 0,      // a member's offer, not fetched (download link)
    OFFER_FETCHING = 1,     // its download was asked for or runs (stop link)
    OFFER_DONE = 2,         // received (and checked, with a hash)
    OFFER_FAILED = 3,       // the download was refused or failed (`reason`)
    OFFER_STOPPED = 4,      // the user stopped the download
    OFFER_PUBLISHED = 5,    // this user's own file, offered (stop-publishing link)
    OFFER_UNPUBLISHED = 6,  // no longer
    OFFER_ROOM_LEFT = 7,    // the room was left: the offer can no longer be used
    OFFER_PAUSED = 8,       // the download stopped short and waits to resume by
                            // itself when the publisher offers it again
};

// One offer in a room. Texts are Shift-JIS.
struct OfferInfo {
    int offerId;            // 1, 2, ... in the order offers appear; never reused
    bool own;               // this user's own publication
    std::int32_t room;      // the room's number here
    long lineId;            // the announcement's line in the room's log (-1: none)
    const char* publisher;  // the publisher's name
    const char* trip;       // the publisher's trip ("" when unknown)
    const char* fileName;   // the name the file is saved under
    std::uint32_t size;     // bytes
    std::int32_t fileId;    // the publisher's file ID
    OfferState state;
    int tfid;               // the running download's transfer ID, -1 for none
    const char* reason;     // why a fetch was refused or failed, else ""
};

// How a transfer ended.
enum TransferOutcome {
    XFER_RUNNING = 0,  // not yet
    XFER_DONE = 1,     // every byte moved (and, receiving with a hash, it matched)
    XFER_FAILED = 2,   // broken off or wrong (`reason`)
    XFER_STOPPED = 3,  // stopped by this user or by the peer (`reason`)
};

// TransferInfo::room of a transfer outside rooms: a message's attachment.
enum { TRANSFER_NO_ROOM = -2 };

// One transfer, in either direction. Texts are Shift-JIS.
struct TransferInfo {
    int tfid;               // this side's transfer ID (unique while it runs)
    int row;                // its row of the transfer window (unique in the run)
    bool sending;
    std::int32_t room;      // the room, or TRANSFER_NO_ROOM for a message's attachment
    int offerId;            // the offer a room download fetches, else 0
    const char* fileName;
    const char* peer;       // the peer's name
    std::uint32_t done;     // bytes moved, with a resume offset
    std::uint32_t from;     // where it began: the resume offset (0 from the start)
    std::uint32_t size;
    int percent;
    const char* count;      // " done / size" with separators
    const char* remaining;  // "m:ss", "-:--" when nothing moved, "" when ended
    const char* rate;       // KB/s as text, "" when ended
    const char* task;       // the row's task ("送信中", "受信完了" ...)
    TransferOutcome outcome;
    const char* savedAs;    // received and kept: the file's path, else ""
    const char* reason;     // why it failed or stopped, else ""
};

class Frontend {
public:
    virtual ~Frontend() {}

    // Shows a message box with `text` and `title` and waits for the user.
    // `flags` holds QMB_* bits. Returns the button: QID_OK, QID_OK/QID_CANCEL
    // for QMB_OKCANCEL, or QID_YES/QID_NO for QMB_YESNO. Called for every report and question of the engine.
    virtual int MessageBox(const char* text, const char* title, unsigned flags) = 0;

    // Creates the entry, main and mailbox windows (start-up step 10); the
    // engine initialises the main window's side right after. Returns 0 when all
    // exist, else 1 (entry), 2 (main) or 3 (mailbox) for the one that failed.
    virtual int CreateWindows() { return 0; }

    // The UDP socket could not be opened at start-up (its message was
    // shown): the main window hides.
    virtual void NetworkUnavailable() {}

    // Shows or hides the entry window (start-up, after entering).
    virtual void ShowEntryWindow(bool show) {}
    // True while the entry window is visible (the user has not entered yet).
    virtual bool EntryWindowVisible() { return false; }

    // Shows the main window on top, in place of the entry window, after the
    // user entered (or at automatic entry). Refreshes the name and trip line.
    virtual void ShowMainWindow() {}

    // Refreshes the "[名前] %s  [トリップ] %s" line of the main window.
    virtual void RefreshMainInfo(const char* line) {}

    // The port mapping's outcome changed (start-up, mapped, renewed, given
    // up): `text` is the new status line ("ポートマッピング: ...").
    virtual void PortMappingChanged(const char* text) {}

    // Runs the network settings dialog modally (menu command, or start-up when
    // a listening socket cannot be opened). Returns when it is closed.
    virtual void RunNetworkSettings() {}

    // Ends the message loop with `exitCode` (the main window was destroyed).
    virtual void QuitLoop(int exitCode) {}

    // Hides every window of the client (first step of shutdown).
    virtual void HideAllWindows() {}

    // --- chat windows -----------------------------------------------------

    // Creates the chat window of room `roomNo` (already in the room list),
    // shows it, and if asked brings it to the top and flashes its caption.
    // Returns its handle or nullptr.
    virtual void* CreateChatWindow(std::int32_t roomNo, bool bringToTop, bool flash) {
        return nullptr;
    }
    // Destroys a chat window (leaving the room). False when it fails.
    virtual bool DestroyChatWindow(void* hwnd) { return true; }
    // A line for the log of room `roomNo` (its chat window is open). What the
    // line is, not how it looks: the front-end lays it out, keeps its own
    // positions and colours it. Returns a positive id of the line within the
    // room's log, or -1 when the room has no window.
    virtual long RoomLine(std::int32_t roomNo, const RoomLineInfo& line) { return -1; }

    // The link of line `lineId` in room `roomNo` changed: it now reads `link`
    // (as many characters as before). When `wordBefore` is given, the word
    // that ends one character before the link (as long as it) now reads
    // `wordBefore` ("ダウンロード開始" becomes "ダウンロード中止").
    virtual void RoomLinkChanged(std::int32_t roomNo, long lineId, const char* link,
                                 const char* wordBefore) {}

    // The progress line of a transfer, the last line of the notice `lineId`
    // in room `roomNo`: its bar and rate (the 20 characters before the line
    // break, "■■■□□□□□□□ 00120kB/s") now read `bar`. Every second while the
    // transfer runs.
    virtual void RoomProgress(std::int32_t roomNo, long lineId, const char* bar) {}

    // The member count of room `roomNo` changed (a member came or went, or
    // the window just opened): `cur` of at most `max` members are in it.
    virtual void RoomMembersChanged(std::int32_t roomNo, int cur, int max) {}

    // --- offers and transfers -------------------------------------------

    // A file offer was shown in a room's log (a member's offer with its
    // download link, or this user's own publication with its stop link), or
    // an offer shown before changed its state. `info.offerId` names it for
    // the engine's offer calls (transfer/transfer_ui.h); `info.lineId` is its
    // line in the room's log.
    virtual void OfferShown(const OfferInfo& info) {}
    virtual void OfferChanged(const OfferInfo& info) {}

    // A transfer started (its row, numbered by the engine from 0 on, appears
    // with the count " 0 / size", percentage 0, remaining time and rate empty),
    // moved on (the progress tick, once a second while it runs, and once at
    // once when its last byte moved), changed its task while it runs (the
    // hash check begins), or ended (its outcome, task, where a received file
    // was saved or why it failed; remaining time and rate are emptied).
    virtual void TransferStarted(const TransferInfo& info) {}
    virtual void TransferProgress(const TransferInfo& info) {}
    virtual void TransferTask(const TransferInfo& info) {}
    virtual void TransferEnded(const TransferInfo& info) {}
    // The progress tick's totals of all rows: KB/s sent and received.
    virtual void TransferTotals(long sendRate, long recvRate) {}

    // --- room search and locked rooms -------------------------------------

    // A room found by the open room search (StartSearch, client/rooms/
    // rooms_ui.h): appends row `no` (0 for the first room found) with the room
    // name, the count "cur/max", the lock mark ("*" locked, "-" open) and the
    // answer time ("%.0fms" or "unknown"). Called only while a search is open.
    virtual void SearchAddRow(std::int32_t no, const char* name, const char* count,
                              const char* lock, const char* response) {}
    // The password dialog of a locked room being entered: asks the user for
    // the password of room `roomNo` and copies it into `out` (at most 14
    // characters; the dialog refuses an empty text with the message
    // "パスワードが入力されていません。" and stays open). Returns false when the
    // user cancelled. Called modally while the entry handshake waits.
    virtual bool AskRoomPassword(std::int32_t roomNo, char* out, std::size_t size) {
        return false;
    }

    // --- friends and messages ---------------------------------------------

    // The friend list or the on-line state of a friend changed (a record was
    // added or deleted, a friend passed the identity check, a friend
    // connection ended): the friend tree is rebuilt from FriendTreeRows
    // (messages/friends.h).
    virtual void FriendsChanged() {}
    // A friend came on line (its identity check passed) or a key swap just
    // made `name` (`trip`) a friend: the notice of a friend on line.
    virtual void FriendOnline(const char* name, const char* trip) {}
    // A simple message from `name` (`trip`) was stored in the mailbox
    // ("システムメッセージ" / "システム" for a friend request): the inbox is
    // re-read (ReadMailData, messages/mailfile.h) and, when the mailbox window
    // is hidden, the notice of a new message shown.
    virtual void MessageArrived(const char* name, const char* trip) {}
    // A simple message was handed to its connection, or could not be (after
    // its message box): the send dialog and its waiting dialog close when
    // `sent` is set and stay open otherwise.
    virtual void MessageSendFinished(bool sent) {}
};

// The front-end in use; set by the front-end before the engine starts.
extern Frontend* g_frontend;

// Shorthand used throughout the engine.
inline int Msg(const char* text, const char* title, unsigned flags = QMB_OK) {
    return g_frontend->MessageBox(text, title, flags);
}
