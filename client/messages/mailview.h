// The viewer of the mailbox: what the front-end's viewer of one message is
// given (its text and its action button) and what the button does.
#pragma once

#include <string>

#include "messages/mailfile.h"

// The viewer's text of a message: names of the fields and the cells.
std::string MailViewerText(const MailRow& row);

enum MailActionKind {
    MAIL_ACTION_NONE = 0,    // no file, no request: the button is hidden
    MAIL_ACTION_FRIEND = 1,  // a friend request: "フレンド登録を許可する"
    MAIL_ACTION_FILE = 2,    // an attachment: "ファイルを受信する"
};
struct MailAction {
    MailActionKind kind;
    bool done;          // "実行済み", disabled
    std::string label;  // the button's text
};
MailAction MailActionOf(const MailRow& row);

// The viewer's action button for the message with number line `number`, file
// name `fileName` and action data `action`: asks before fetching a file,
// marks the message done and connects to the sender (type 4 with the file ID
// as the pending number, or type 5 for a friend request). True when the
// connection is on its way.
bool RunMailAction(const char* number, const char* fileName, const char* action);
