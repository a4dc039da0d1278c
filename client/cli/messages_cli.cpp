// The console's simple messages and friends: the connected users numbered for
// /msg, the mailbox listed and read, its actions, the friend list and its
// commands, and the notice lines of arrivals and friends on line.
#include "cli/messages_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "messages/friends.h"
#include "messages/mailfile.h"
#include "messages/mailpackets.h"
#include "messages/mailview.h"
#include "rooms/rooms_ui.h"

namespace {

// A field as read from the mailbox, without its line end.
std::string Bare(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Accepts only a nonempty run of at most nine decimal digits, then requires the value to be above
// zero. So "0", "-3", "12a" and "1234567890" are all refused, while "007" passes as 7. Nine digits
// always fit in a long.
bool ParseCount(const std::string& s, long* out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::strtol(s.c_str(), nullptr, 10);
    return *out > 0;
}

// Splits off the first word of `s` into `word`; the rest (trimmed) stays in `rest`.
void FirstWord(const std::string& s, std::string* word, std::string* rest) {
    // Trimming first means leading blanks never give an empty word. With no space or tab,
    // find_first_of gives npos, so the word is the whole string and rest is empty. Example: "  3
    // hi there" gives word "3" and rest "hi there".
    std::string t = Trim(s);
    size_t sp = t.find_first_of(" \t");
    *word = t.substr(0, sp);
    *rest = sp == std::string::npos ? "" : Trim(t.substr(sp));
}

void Error(const std::string& text) { PrintStyled(text, STYLE_ERROR); }

// The message with number N in the mailbox (the number /inbox shows).
bool MailArg(const std::string& args, MailRow* out) {
    long n;
    // A failed parse prints its own hint here. A failed ReadMailData below returns false without a
    // line from this function.
    if (!ParseCount(Trim(args), &n)) {
        Error("メッセージ番号を指定してください。/inbox で一覧を表示します。");
        return false;
    }
    std::vector<MailRow> rows;
    if (!ReadMailData(&rows)) return false;
    // N is matched against each row's stored number field, not its position in the list, so gaps
    // in the numbering do not shift which message is picked. Bare strips the field's trailing line
    // end and spaces before atol reads it.
    for (const MailRow& r : rows) {
        if (std::atol(Bare(r.number).c_str()) == n) {
            *out = r;
            return true;
        }
    }
    // Reached when no row carries the number, which includes an empty mailbox.
    Error("その番号のメッセージはありません。/inbox で一覧を表示します。");
    return false;
}

// The friend with number N of /friends.
bool FriendArg(const std::string& args, FriendTreeRow* out) {
    long n;
    if (!ParseCount(Trim(args), &n)) {
        Error("フレンド番号を指定してください。/friends で一覧を表示します。");
        return false;
    }
    std::vector<FriendTreeRow> rows;
    if (!FriendTreeRows(&rows)) return false;
    // Here N is a position counted from 1 in the FriendTreeRows order, the same order CmdFriends
    // prints. ParseCount already ensures n >= 1, so only the upper bound is checked. Example: with
    // 3 friends, "3" picks rows[2] and "4" is refused.
    if (n > (long)rows.size()) {
        Error("その番号のフレンドはいません。/friends で一覧を表示します。");
        return false;
    }
    *out = rows[n - 1];
    return true;
}

// Shared by /accept and /getfile. It refuses a message whose action kind differs from the
// command's, or whose action is already done, before passing the number, file and action fields to
// RunMailAction. The progress line appears only when that call returns true.
void RunAction(const std::string& args, MailActionKind wanted) {
    MailRow row;
    if (!MailArg(args, &row)) return;
    MailAction a = MailActionOf(row);
    if (a.kind != wanted) {
        Error(wanted == MAIL_ACTION_FRIEND ? "このメッセージはフレンド申請ではありません。"
                                           : "このメッセージにはファイルが添付されていません。");
        return;
    }
    if (a.done) {
        Error("このメッセージは実行済みです。");
        return;
    }
    if (RunMailAction(row.number.c_str(), row.file.c_str(), row.action.c_str()))
        Print(wanted == MAIL_ACTION_FRIEND ? "[メッセージ] フレンド登録を許可しています…"
                                           : "[メッセージ] 添付ファイルを受信しています…");
}

}  // namespace

void MessagesOnFriendOnline(const char* name, const char* trip) {
    // A null name or trip prints as empty, so the line keeps its "name (trip)" shape.
    PrintStyled(std::string("[フレンド] ") + (name ? name : "") + " (" + (trip ? trip : "") +
                    ") がオンラインです。",
                STYLE_NOTICE);
}

void MessagesOnMessageArrived(const char* name, const char* trip) {
    PrintStyled(std::string("[メッセージ] ") + (name ? name : "") + " (" + (trip ? trip : "") +
                    ") からメッセージが届きました。/inbox で一覧を表示します。",
                STYLE_NOTICE);
}

void MessagesOnSendFinished(bool sent) {
    // The success line says only that sending started, not that the message was delivered.
    if (sent) Print("[メッセージ] 送信を開始しました。");
    else Error("[メッセージ] メッセージを送信できませんでした。");
}

void CmdUsers(const std::string&) {
    // These are the same lines CmdMsg later searches by their leading number.
    const std::vector<std::string> lines = MessageRecipientLines();
    if (lines.empty()) {
        Print("接続中のユーザーはいません。");
        return;
    }
    for (const std::string& l : lines) Print(l);
}

void CmdMsg(const std::string& args) {
    std::string user, rest, path;
    FirstWord(args, &user, &rest);
    // --file counts only as a whole word right after the user number: alone, or followed by a
    // space or tab. So "--filex" stays part of the text.
    if (rest.compare(0, 6, "--file") == 0 && (rest.size() == 6 || rest[6] == ' ' || rest[6] == '\t')) {
        std::string after = Trim(rest.substr(6));
        // When the path starts with a quote, close is the position of the matching quote;
        // otherwise it is npos. The quotes are kept in path for CliEnginePath to strip. Example:
        // after = "my file.txt" hi (with the double quotes) gives close 12, path "my file.txt"
        // (quotes kept) and rest "hi".
        size_t close = after.empty() || (after[0] != '"' && after[0] != '\'')
                           ? std::string::npos
                           : after.find(after[0], 1);
        if (close != std::string::npos) {  // a quoted path may hold spaces
            path = after.substr(0, close + 1);
            rest = Trim(after.substr(close + 1));
        } else {
            // An unclosed quote also lands here: the path runs to the first blank with its opening
            // quote kept.
            FirstWord(after, &path, &rest);
        }
        if (path.empty()) {
            Error("--file の後に添付するファイルを指定してください。");
            return;
        }
    }
    long no;
    if (!ParseCount(user, &no)) {
        Error("送信相手の番号を指定してください。/users で一覧を表示します。 /msg 番号 [--file パス] 文章");
        return;
    }
    const std::vector<std::string> lines = MessageRecipientLines();
    const std::string* line = nullptr;
    for (const std::string& l : lines)
        if (std::atol(l.c_str()) == no && l.find(':') != std::string::npos) line = &l;
    if (!line) {
        Error("その番号のユーザーは接続していません。/users で一覧を表示します。");
        return;
    }
    // "\n" in the text makes a line break.
    std::string text;
    // Only the two-character pair backslash-n becomes CRLF. A lone trailing backslash is kept as
    // is.
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
            text += "\r\n";
            ++i;
        } else {
            text += rest[i];
        }
    }
    // A message may be text only or attachment only, but not neither.
    if (text.empty() && path.empty()) {
        Error("メッセージを入力してください。");
        return;
    }
    const std::string enginePath = path.empty() ? "" : CliEnginePath(path);
    // The check uses the converted path, so it sees exactly what the engine will get. A directory
    // is accepted as well as a file.
    if (!path.empty() && !plat::FileExists(enginePath.c_str()) && !plat::DirExists(enginePath.c_str())) {
        Error("ファイルが見つかりません: " + path);
        return;
    }
    SendSimpleMessage(line->c_str(), text.c_str(), enginePath.c_str());
}

void CmdInbox(const std::string&) {
    std::vector<MailRow> rows;
    if (!ReadMailData(&rows)) return;
    if (rows.empty()) {
        Print("メッセージはありません。");
        return;
    }
    for (const MailRow& r : rows) {
        MailAction a = MailActionOf(r);
        std::string line = "[" + Bare(r.number) + "] " + Bare(r.date) + "  " + Bare(r.name) + " (" +
                           Bare(r.trip) + ")";
        if (a.kind == MAIL_ACTION_FILE) line += "  添付: " + Bare(r.file);
        // Any action kind adds its label; only file actions add the attachment name above.
        if (a.kind != MAIL_ACTION_NONE) line += "  " + a.label;
        // The preview is the text up to its first CR or LF. Text with no line break shows whole,
        // and empty text adds nothing.
        std::string first = r.text.substr(0, r.text.find_first_of("\r\n"));
        if (!first.empty()) line += "  " + first;
        Print(line);
    }
}

void CmdRead(const std::string& args) {
    MailRow row;
    if (!MailArg(args, &row)) return;
    Print(MailViewerText(row));
    MailAction a = MailActionOf(row);
    // The command hint appears only while the action is not done. A done action shows its label
    // alone.
    if (a.kind == MAIL_ACTION_FRIEND && !a.done)
        Print("(/accept " + Bare(row.number) + " で" + a.label + ")");
    else if (a.kind == MAIL_ACTION_FILE && !a.done)
        Print("(/getfile " + Bare(row.number) + " で" + a.label + ")");
    else if (a.kind != MAIL_ACTION_NONE)
        Print("(" + a.label + ")");
}

void CmdAccept(const std::string& args) { RunAction(args, MAIL_ACTION_FRIEND); }
void CmdGetFile(const std::string& args) { RunAction(args, MAIL_ACTION_FILE); }

void CmdDelMail(const std::string&) {
    // The confirmation line is printed only when DeleteAllMail returns true.
    if (DeleteAllMail(true)) Print("メッセージを全て削除しました。");
}

void CmdFriend(const std::string& args) {
    std::string roomWord, member;
    FirstWord(args, &roomWord, &member);
    long roomNo, n = 0;
    RoomSummary room;
    if (!ParseCount(roomWord, &roomNo) || member.empty()) {
        Error("/friend ルーム番号 メンバー（/members の番号か名前）");
        return;
    }
    if (!JoinedRoom((std::int32_t)roomNo, &room)) {
        Error("そのルームには参加していません。");
        return;
    }
    // A member word made only of digits is always taken as a position, so a member whose name is
    // all digits can only be picked by number.
    bool byNumber = ParseCount(member, &n);
    // The other members in the order /members lists them, from 1; a line
    // reads "socket: name(trip)".
    std::vector<std::string> lines = RoomMemberChooserLines((std::int32_t)roomNo);
    const std::string* found = nullptr;
    // i counts every line, including ones skipped for lacking ": " or a "(" after it, so positions
    // stay aligned with /members.
    for (size_t i = 0; i < lines.size() && !found; ++i) {
        size_t colon = lines[i].find(": "), open = lines[i].rfind('(');
        if (colon == std::string::npos || open == std::string::npos || open < colon) continue;
        // The name is the text between ": " and the last "(". Example: "12: alice(xyz)" has colon
        // 2 and open 9, so substr(4, 5) gives "alice".
        if (byNumber ? (long)i + 1 == n : lines[i].substr(colon + 2, open - colon - 2) == member) found = &lines[i];
    }
    if (!found) {
        Error("そのメンバーはいません。/members " + roomWord + " で一覧を表示します。");
        return;
    }
    const std::string who = found->substr(found->find(": ") + 2);
    if (SendFriendRequest(found->c_str())) {
        size_t open = who.rfind('(');
        // who is "alice(xyz)": open is 5, so the name is "alice". substr(6, 10-5-2) drops the
        // closing ")" and gives "xyz".
        Print("[フレンド] " + who.substr(0, open) + " (" + who.substr(open + 1, who.size() - open - 2) +
              ") にフレンド申請を送信します。");
    }
}

void CmdFriends(const std::string&) {
    std::vector<FriendTreeRow> rows;
    if (!FriendTreeRows(&rows)) return;
    if (rows.empty()) {
        Print("フレンドはいません。");
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        char head[16];
        // Numbers count from 1, matching FriendArg's positions.
        std::snprintf(head, sizeof head, "%d: ", (int)i + 1);
        Print(head + rows[i].name + " (" + rows[i].trip + ")  " +
              (rows[i].online ? "オンライン" : "オフライン"));
    }
}

void CmdUnfriend(const std::string& args) {
    FriendTreeRow f;
    if (!FriendArg(args, &f)) return;
    // Nothing is deleted unless AskYesNo confirms, and the friend is removed by trip, not by name.
    if (!AskYesNo(f.name + " (" + f.trip + ") をフレンドから削除しますか？")) return;
    if (DeleteFriend(f.trip.c_str())) Print("[フレンド] " + f.name + " (" + f.trip + ") を削除しました。");
}

void CmdInvite(const std::string& args) {
    FriendTreeRow f;
    if (!FriendArg(args, &f)) return;
    // The online flag is the one FriendTreeRows gave at command time.
    if (!f.online) {
        Error("相手がオフラインです。");
        return;
    }
    StartFriendChat(f.trip.c_str(), (f.name + " (" + f.trip + ")").c_str());
}
