// The console's room commands (rows of the command table).
#pragma once

#include <string>

void CmdRoomCreate(const std::string& args);    // /create [max=N] [pass=P] [name]
void CmdRoomSearch(const std::string& args);    // /search [stop]
void CmdRoomFound(const std::string& args);     // /found
void CmdRoomSearchIp(const std::string& args);  // /searchip ADDRESS
void CmdRoomEnter(const std::string& args);     // /enter NO [password]
void CmdRoomList(const std::string& args);      // /rooms
void CmdRoomSay(const std::string& args);       // /say ROOM TEXT
void CmdRoomLeave(const std::string& args);     // /leave ROOM
void CmdRoomMembers(const std::string& args);   // /members ROOM
void CmdRoomSwitch(const std::string& args);    // /room [ROOM]
