// Simple messages and their attachments: what the send and friend request
// windows call, and the packets "30" (a message), "31"/"32" (the request of an
// attachment and its answer). A received message is stored in the mailbox
// file (messages/mailfile.h).
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection and its entry
// are gone.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// The most text bytes one message can carry (it travels in one "30"), without
// and with an attachment named `fileName`.
int MaxMessageText(const char* fileName = nullptr);

// The recipients a message may go to (the send window's list, the console's
// /users): "%d: %s(%s)" of socket, name and trip for every connected user
// (CULChooserLines).
std::vector<std::string> MessageRecipientLines();

// The send window's "送信" after the user confirmed: `recipient` is a line of
// CULChooserLines ("%d: %s(%s)"), `filePath` empty for no attachment. Refuses
// (with its message, before anything is sent or published) a text longer
// than one message holds, a folder or empty file, an unknown recipient. An
// attachment is published outside rooms (hashed first on a worker when
// resumable sending is on). MessageSendFinished tells the front-end the
// outcome. True when the message is on its way.
bool SendSimpleMessage(const char* recipient, const char* text, const char* filePath);

// The friend request of the request window: `member` is a line "%d: %s(%s)"
// of the room's members. True when it is on its way.
bool SendFriendRequest(const char* member);

// Type 3 after the name exchange: sends the pending text as "30", then ends
// the connection. Always true (the connection is gone).
bool SendMessageFromSock(plat::Socket sock);
// Type 4 after the name exchange: a receiving transfer for the pending file
// ID and "31". False after its message; the caller ends the connection.
bool SendFileRequestSM(plat::Socket sock);

// The name-exchange steps of types 3 and 4 (registered by app/wiring.cpp):
// SendMessageFromSock, and SendFileRequestSM with the connection closed on
// failure. True when the connection and its entry are gone.
bool StepMessage(plat::Socket sock);
bool StepFileRequest(plat::Socket sock);

// True when `ip` is a numeric IPv4 address (the address fields of "30" and
// of the action data kept with a message).
bool IsAddressText(const std::string& ip);

// --- packet handlers -------------------------------------------------------

bool RecvSimpleMessage(const char* body, int bodyLen, plat::Socket sock);          // "30"
bool RecvFileRequestSM(const char* body, int bodyLen, plat::Socket sock);          // "31" (sender)
bool RecvFileRequestSMResponse(const char* body, int bodyLen, plat::Socket sock);  // "32" (receiver)
