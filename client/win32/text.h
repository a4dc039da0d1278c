// Text at the edge of the Win32 front-end: the engine speaks Shift-JIS
// (code page 932), the windows speak UTF-16.
#pragma once

#include <string>

namespace ui {

std::wstring Wide(const char* sjis);
inline std::wstring Wide(const std::string& sjis) { return Wide(sjis.c_str()); }
std::string Sjis(const wchar_t* wide);
inline std::string Sjis(const std::wstring& wide) { return Sjis(wide.c_str()); }

// Cuts Shift-JIS text to at most `maxBytes` bytes without splitting a
// double-byte character.
std::string SjisCut(const std::string& sjis, size_t maxBytes);

// "\n" line ends as "\r\n" (edit controls need both).
std::wstring CrLf(const std::wstring& text);

// The characters of `text` that Shift-JIS cannot carry (they would arrive as
// "?"), each once, in the order they first appear, separated by blanks;
// empty when every character can be sent.
std::wstring UnsendableChars(const std::wstring& text);
// Asks whether to send `text` with its unsendable characters as "?" (No,
// the default, goes back to editing). True when there are none or the user
// said Yes.
bool AcceptUnsendable(const std::wstring& text);

}  // namespace ui
