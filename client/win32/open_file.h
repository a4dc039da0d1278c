// Opening what a download received: the file with the program its type is
// associated with, or its folder with the file selected. The room log's
// completion links, the transfer pane's rows and the mail viewer use these.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

// Opens the received file `path`. When it is gone, or no program is
// associated with its type, a message says so (for a type without a program
// the user may have its folder opened instead). False when it did not open.
bool OpenReceivedFile(HWND owner, const std::wstring& path);

// Opens the folder holding `path` with the file selected (the folder alone
// when the file is gone). A message says so when the folder is gone too.
bool ShowInFolder(HWND owner, const std::wstring& path);

}  // namespace ui
