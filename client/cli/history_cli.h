// The console's reading of the chat history (a row of the command table).
#pragma once

#include <string>

void CmdLog(const std::string& args);  // /log [N] | /log search TEXT
