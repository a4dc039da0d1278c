// The console client's commands. One row per command in kCommands.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/history_cli.h"
#include "cli/messages_cli.h"
#include "cli/rooms_cli.h"
#include "cli/transfers_cli.h"
#include "platform/platform.h"
#include "app/app.h"
#include "app/entry.h"

namespace {

// Prints each field the way NetSettingsLoad or ApplyWords left it; only the lines with a key name
// (ip, tcp, file, server, sport, portmap) are the ones ApplyWords can change.
void PrintForm(const NetSettingsForm& f) {
    Print("ネットワーク設定 (変更はQuorvinの再起動後に有効になります)");
    Print("  お使いのPCのデフォルトIP: " + f.defaultIp);
    std::string list;
    // Joins the addresses with ", ", so {"a", "b"} prints "a, b" and an empty list prints "-".
    for (const std::string& a : f.addresses) list += (list.empty() ? "" : ", ") + a;
    Print("  インターフェースのIPアドレス: " + (list.empty() ? std::string("-") : list));
    Print("  ip     使用するIPアドレス(NIC): " + f.ip);
    Print("  tcp    チャットのポート: " + f.tcpPort);
    Print("  file   ファイルのポート: " + f.tcpPortFile);
    Print("  server サーバーのIPアドレス: " + f.serverIp);
    Print("  sport  サーバーのポート: " + f.serverPort);
    Print(std::string("  portmap ルーターのポートを自動で開く: ") + (f.portMapping ? "on" : "off"));
}

// Applies "key=value" words to the form; false (after a hint) for a word that
// is not one.
bool ApplyWords(const std::string& args, NetSettingsForm* f) {
    // Words are split on whitespace and applied from left to right, so a value cannot contain a
    // space.
    std::istringstream in(args);
    std::string word;
    while (in >> word) {
        // "defaults" resets every field where it stands, so "defaults tcp=5000" keeps tcp=5000 but
        // "tcp=5000 defaults" loses it.
        if (word == "defaults") {
            NetSettingsRestoreDefaults(f);
            continue;
        }
        size_t eq = word.find('=');
        std::string key = eq == std::string::npos ? word : word.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        // A bare word such as "ip" is refused; the words before it already changed the form, but
        // the form belongs to the caller and is not saved on false.
        if (eq == std::string::npos) {
            Print("不明な指定です: " + word);
            return false;
        }
        if (key == "ip") f->ip = value;
        else if (key == "tcp") f->tcpPort = value;
        else if (key == "file") f->tcpPortFile = value;
        else if (key == "server") f->serverIp = value;
        else if (key == "sport") f->serverPort = value;
        else if (key == "portmap" && (value == "on" || value == "off")) f->portMapping = value == "on";
        else if (key == "portmap") {
            Print("portmap は on か off です: " + value);
            return false;
        } else {
            Print("不明な項目です: " + key + " (ip, tcp, file, server, sport, portmap)");
            return false;
        }
    }
    return true;
}

// Asks for one field; an empty answer keeps the value.
bool EditField(const char* label, std::string* value) {
    std::string answer;
    // False at the end of the input, so the caller can abandon the whole edit instead of going on
    // with the fields that are left.
    if (!Prompt(std::string("  ") + label + " [" + *value + "]: ", &answer)) return false;
    answer = Trim(answer);
    if (!answer.empty()) *value = answer;
    return true;
}

void CmdQuit(const std::string&) { CliExit(); }

// With no words it shows the settings: the step-by-step editor on a terminal, or only the printed
// form when input is piped. With words it applies them, prints the result and reports saving only
// when NetSettingsConfirm returns true.
void CmdNetconf(const std::string& args) {
    NetSettingsForm form;
    NetSettingsLoad(&form);
    if (args.empty()) {
        if (CliInteractive()) EditNetSettingsInteractive();
        else PrintForm(form);
        return;
    }
    if (!ApplyWords(args, &form)) return;
    PrintForm(form);
    if (NetSettingsConfirm(form)) Print("ネットワーク設定を保存しました。");
}

void CmdNics(const std::string&) { Print(InterfaceListText()); }

void CmdWhoami(const std::string&) {
    char line[128];
    MainInfoLine(line, sizeof line);
    Print(line);
    Print(PortMappingText());
}

// Declared ahead because kCommands names CmdHelp, and CmdHelp walks kCommands.
void CmdHelp(const std::string&);

// The order of the rows is the order /help prints. A lookup takes the first exact match, so
// "/room" and "/r" share one handler through two rows.
const std::vector<CliCommand> kCommands = {
    {"/quit", CmdQuit, "Quorvinを終了します。"},
    {"/netconf", CmdNetconf,
     "ネットワーク設定を表示・変更します。"
     " /netconf ip=… tcp=… file=… server=… sport=… portmap=on|off または /netconf defaults"},
    {"/nics", CmdNics, "お使いのパソコンのNIC(Network Interface Card)情報一覧です。"},
    {"/whoami", CmdWhoami, "名前とトリップ、ポートマッピングの状態を表示します。"},
    {"/create", CmdRoomCreate, "ルームを作成します。 /create [max=人数] [pass=パスワード] [ルーム名]"},
    {"/search", CmdRoomSearch, "ルームを検索します（検索中は更新）。 /search stop で終了"},
    {"/found", CmdRoomFound, "検索で見つかったルームの一覧です（番号 ルーム名 人数 ロック 応答）。"},
    {"/searchip", CmdRoomSearchIp, "IPアドレスを指定してルームを検索します。 /searchip アドレス"},
    {"/enter", CmdRoomEnter, "見つかったルームに入室します。 /enter 番号 [パスワード]"},
    {"/rooms", CmdRoomList, "参加しているルームの一覧です。"},
    {"/room", CmdRoomSwitch, "現在のルームを切り替えます。 /room ルーム番号（/r でも可）"},
    {"/r", CmdRoomSwitch, "/room と同じです。"},
    {"/say", CmdRoomSay, "ルームで発言します。 /say ルーム番号 文章（\\n で改行）"},
    {"/leave", CmdRoomLeave, "ルームから退室します。 /leave ルーム番号"},
    {"/members", CmdRoomMembers, "ルームのメンバーを表示します。 /members ルーム番号"},
    {"/publish", CmdPublish,
     "ファイルをルームで公開します。 /publish [ルーム番号] ファイル（resume が on ならハッシュ値を先に計算）"},
    {"/offers", CmdOffers, "受け取ったオファーと公開中のファイルの一覧です（番号 ルーム 公開者 ファイル サイズ 状態）。"},
    {"/fetch", CmdFetch, "オファーのファイルを受信します。 /fetch オファー番号（保存先: データフォルダのdownload）"},
    {"/stop", CmdStop, "受信を中止します。 /stop オファー番号"},
    {"/unpublish", CmdUnpublish, "ファイルの公開をやめます。 /unpublish 公開番号"},
    {"/transfers", CmdTransfers, "転送の一覧です（番号 相手 ファイル 状態 転送量 進捗 速度 残り時間、終わったものは (終了)）。"},
    {"/set", CmdSet, "設定です。 /set resume on|off、/set encrypt on|off、/set chatlog on|off、/set で表示"},
    {"/log", CmdLog, "今日のチャットログの最後のN行を表示します（既定20行）。 /log [N]、/log search 文字列 で全ログを新しい順に検索"},
    {"/users", CmdUsers, "メッセージを送れる接続中のユーザーの一覧です（番号: 名前(トリップ)）。"},
    {"/msg", CmdMsg,
     "ユーザーにメッセージを送信します。 /msg ユーザー番号 [--file パス] 文章（\\n で改行）"},
    {"/inbox", CmdInbox, "受信したメッセージの一覧です（新しい順）。"},
    {"/read", CmdRead, "メッセージを表示します。 /read メッセージ番号"},
    {"/accept", CmdAccept, "フレンド申請を許可します。 /accept メッセージ番号"},
    {"/getfile", CmdGetFile, "メッセージの添付ファイルを受信します。 /getfile メッセージ番号"},
    {"/delmail", CmdDelMail, "メッセージを全て削除します。"},
    {"/friend", CmdFriend, "ルームのメンバーにフレンド申請を送ります。 /friend ルーム番号 メンバー（番号か名前）"},
    {"/friends", CmdFriends, "フレンドの一覧です（番号: 名前 (トリップ) オンライン/オフライン）。"},
    {"/unfriend", CmdUnfriend, "フレンドを削除します。 /unfriend フレンド番号"},
    {"/invite", CmdInvite, "オンラインのフレンドとフレンドチャットを始めます。 /invite フレンド番号"},
    {"/help", CmdHelp, "コマンドの一覧を表示します。"},
};

void CmdHelp(const std::string&) {
    for (const CliCommand& c : kCommands) Print(std::string(c.name) + "  " + c.help);
}

}  // namespace

const std::vector<CliCommand>& CliCommands() { return kCommands; }

// On a terminal, "hello" is said as typed, and "  //hi " gives b=2 and says "/hi ", keeping the
// spaces after it. Piped input never reaches SayInCurrentRoom.
void RunCommandLine(const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty()) return;
    // On a terminal a line that is not a command is said in the current room
    // ("//" says a line that starts with "/"). Piped input stays commands only.
    if (CliInteractive() && (line[0] != '/' || line.compare(0, 2, "//") == 0)) {
        size_t b = raw.find_first_not_of(" \t");
        SayInCurrentRoom(line[0] == '/' ? raw.substr(b + 1) : raw);
        return;
    }
    // The name runs up to the first space or tab, so "/say 3 hi" gives the name "/say" and the
    // args "3 hi"; names match case-sensitively.
    size_t space = line.find_first_of(" \t");
    std::string name = line.substr(0, space);
    std::string args = space == std::string::npos ? "" : Trim(line.substr(space));
    for (const CliCommand& c : kCommands) {
        if (name == c.name) {
            c.handler(args);
            return;
        }
    }
    PrintStyled("不明なコマンドです。/help で一覧を表示します。", STYLE_ERROR);
}

// The main window's timers are stopped before the loop is asked to end.
void CliExit() {
    MainWindowExit();
    plat::Quit(0);
}

void ShowNetSettings() {
    NetSettingsForm form;
    NetSettingsLoad(&form);
    PrintForm(form);
}

// Loops until the user cancels, saves or the input ends; an unknown choice only prints the form
// again.
void EditNetSettingsInteractive() {
    NetSettingsForm form;
    NetSettingsLoad(&form);
    for (;;) {
        PrintForm(form);
        std::string choice;
        if (!Prompt("e=編集  d=標準設定に戻す  o=OK  c=キャンセル: ", &choice)) return;
        choice = Trim(choice);
        // An empty answer cancels just like "c", and the form is dropped unsaved.
        if (choice == "c" || choice.empty()) return;
        if (choice == "d") {
            NetSettingsRestoreDefaults(&form);
        } else if (choice == "e") {
            // The fields are asked in order; the end of the input at any of them leaves without
            // saving anything.
            if (!EditField("使用するIPアドレス(NIC)", &form.ip) ||
                !EditField("チャットのポート", &form.tcpPort) ||
                !EditField("ファイルのポート", &form.tcpPortFile) ||
                !EditField("サーバーのIPアドレス", &form.serverIp) ||
                !EditField("サーバーのポート", &form.serverPort))
                return;
            std::string pm = form.portMapping ? "on" : "off";
            if (!EditField("ルーターのポートを自動で開く (on/off)", &pm)) return;
            // Any answer other than "on" or "off" keeps the old portMapping value and the loop
            // goes on.
            if (pm == "on" || pm == "off") form.portMapping = pm == "on";
            else Print("on か off です: " + pm);
        } else if (choice == "o") {
            // When NetSettingsConfirm returns false, the loop shows the form again with the edits
            // still in it.
            if (NetSettingsConfirm(form)) {
                Print("ネットワーク設定を保存しました。");
                return;
            }
        }
    }
}
