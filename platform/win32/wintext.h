// Windows-only additions to the platform layer for the Win32 front-ends:
// Shift-JIS <-> UTF-16 conversion for the W APIs, and the instance handle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <string>

namespace plat {

// Shift-JIS (code page 932) to UTF-16 and back. Bytes or characters that have
// no counterpart become '?'.
std::wstring SjisToWide(const std::string& sjis);
std::string WideToSjis(const std::wstring& wide);

// The hidden window that receives socket events, timers and calls posted from
// other threads (created on the first use, on the main thread).
HWND EventWindow();

}  // namespace plat

// Records the instance handle and creates the hidden event window. Call it
// from WinMain before anything else of the platform layer; without it the
// module's own handle is used.
void plat_win32_Init(HINSTANCE instance);
