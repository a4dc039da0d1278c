#include "text.h"

#include "platform/win32/wintext.h"

namespace ui {

std::wstring Wide(const char* sjis) { return plat::SjisToWide(sjis ? sjis : ""); }

std::string Sjis(const wchar_t* wide) { return plat::WideToSjis(wide ? wide : L""); }

static bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

std::string SjisCut(const std::string& sjis, size_t maxBytes) {
    size_t i = 0;
    while (i < sjis.size()) {
        size_t step = (IsLead(static_cast<unsigned char>(sjis[i])) && i + 1 < sjis.size()) ? 2 : 1;
        if (i + step > maxBytes) break;
        i += step;
    }
    return sjis.substr(0, i);
}

std::wstring CrLf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

}  // namespace ui
