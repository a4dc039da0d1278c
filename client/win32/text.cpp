/*
 * Converts between the engine's Shift-JIS and the windows' UTF-16 through the platform and sjis
 * helpers, turns bare line feeds into CRLF, and finds the characters that code page 932 cannot
 * carry so the user can be asked before they are sent as "?".
 */
#include "text.h"

#include "ui.h"  // windows.h

#include <vector>

#include "common/sjis.h"
#include "platform/win32/wintext.h"

namespace ui {

// A null pointer converts as empty text.
std::wstring Wide(const char* sjis) { return plat::SjisToWide(sjis ? sjis : ""); }

std::string Sjis(const wchar_t* wide) { return plat::WideToSjis(wide ? wide : L""); }

std::string SjisCut(const std::string& sjis, size_t maxBytes) { return sjis::Cut(sjis, maxBytes); }

std::wstring CrLf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a line feed not already preceded by a carriage return gets one: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc".
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

std::wstring UnsendableChars(const std::wstring& text) {
    std::vector<std::wstring> seen;
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        // A high surrogate followed by a low one is one character of two units, so it is tested
        // and reported whole.
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            n = 2;
        std::wstring ch = text.substr(i, n);
        i += n;
        if (n == 1 && ch[0] < 0x80) continue;
        // Sendable when it converts without the default character and back
        // to itself.
        char sjis[8];
        BOOL usedDefault = FALSE;
        int len = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, ch.c_str(), static_cast<int>(n), sjis,
                                      sizeof sjis, nullptr, &usedDefault);
        wchar_t back[4];
        int backLen = len > 0 ? MultiByteToWideChar(932, 0, sjis, len, back, 4) : 0;
        // A conversion that uses the default character, or that does not come back as the same
        // units, marks the character unsendable.
        if (len > 0 && !usedDefault && std::wstring(back, static_cast<size_t>(backLen)) == ch) continue;
        bool dup = false;
        for (const std::wstring& s : seen) dup = dup || s == ch;
        if (dup) continue;
        seen.push_back(ch);
        if (!out.empty()) out += L' ';
        out += ch;
    }
    return out;
}

bool AcceptUnsendable(const std::wstring& text) {
    std::wstring bad = UnsendableChars(text);
    if (bad.empty()) return true;
    std::wstring q = L"次の文字はShift-JISにないため、このままでは「?」として届きます。\r\n\r\n" + bad +
                     L"\r\n\r\n「?」に置き換えて送信しますか？\r\n（「いいえ」で戻って直せます）";
    // MB_DEFBUTTON2 makes No the default, so pressing Enter returns false.
    return Box(q.c_str(), L"確認", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace ui
