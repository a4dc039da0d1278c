// The console's side of simple messages and friends: the commands and the
// notice lines of the front-end's events.
#pragma once

#include <string>

// The front-end's events (frontend_cli.cpp).
void MessagesOnFriendOnline(const char* name, const char* trip);
void MessagesOnMessageArrived(const char* name, const char* trip);
void MessagesOnSendFinished(bool sent);

// The commands.
void CmdUsers(const std::string& args);     // /users
void CmdMsg(const std::string& args);       // /msg USER [--file PATH] TEXT
void CmdInbox(const std::string& args);     // /inbox
void CmdRead(const std::string& args);      // /read N
void CmdAccept(const std::string& args);    // /accept N
void CmdGetFile(const std::string& args);   // /getfile N
void CmdDelMail(const std::string& args);   // /delmail
void CmdFriend(const std::string& args);    // /friend ROOM MEMBER
void CmdFriends(const std::string& args);   // /friends
void CmdUnfriend(const std::string& args);  // /unfriend N
void CmdInvite(const std::string& args);    // /invite N
