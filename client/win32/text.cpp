#include "text.h"

#include "common/sjis.h"
#include "platform/win32/wintext.h"

namespace ui {

std::wstring Wide(const char* sjis) { return plat::SjisToWide(sjis ? sjis : ""); }

std::string Sjis(const wchar_t* wide) { return plat::WideToSjis(wide ? wide : L""); }

std::string SjisCut(const std::string& sjis, size_t maxBytes) { return sjis::Cut(sjis, maxBytes); }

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
