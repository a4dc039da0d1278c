// Opening a received file or its folder, with a message instead of silence
// when that cannot be done.
#include "open_file.h"

#include <shellapi.h>

#include "ui.h"

namespace ui {

namespace {

const wchar_t kTitle[] = L"Quorvin";

// Any existing file or folder counts.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Cuts at the last backslash or slash. Example: "C:\dl\a.zip" gives "C:\dl". A path with no
// separator gives an empty string, which ShowInFolder reports as a missing folder.
std::wstring FolderOf(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// ShellExecute's answer: a value above 32 is success, else an error number.
INT_PTR Launch(HWND owner, const wchar_t* file, const wchar_t* params) {
    // ShellExecuteW returns an HINSTANCE, which is cast to compare it as a number.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", file, params, nullptr, SW_SHOWNORMAL));
}

}  // namespace

// A missing file gets its own message before any launch is tried. A missing association offers to
// open the folder, and other failures show the error number. Returns true only when the launch
// succeeded.
bool OpenReceivedFile(HWND owner, const std::wstring& path) {
    if (path.empty() || !Exists(path)) {
        std::wstring text = L"ファイルが見つかりません。移動または削除された可能性があります。\n\n" + path;
        Box(text.c_str(), kTitle, MB_OK | MB_ICONWARNING);
        return false;
    }
    INT_PTR r = Launch(owner, path.c_str(), nullptr);
    if (r > 32) return true;
    if (r == SE_ERR_NOASSOC || r == SE_ERR_ASSOCINCOMPLETE) {
        std::wstring text = L"このファイルの種類に関連付けられたプログラムがありません。\n\n" + path +
                            L"\n\n保存先のフォルダを開きますか？";
        if (Box(text.c_str(), kTitle, MB_YESNO | MB_ICONINFORMATION) == IDYES) ShowInFolder(owner, path);
        return false;
    }
    std::wstring text = L"ファイルを開けませんでした（エラー " + std::to_wstring(static_cast<long long>(r)) +
                        L"）。\n\n" + path;
    Box(text.c_str(), kTitle, MB_OK | MB_ICONWARNING);
    return false;
}

bool ShowInFolder(HWND owner, const std::wstring& path) {
    std::wstring folder = FolderOf(path);
    if (folder.empty() || !Exists(folder)) {
        std::wstring text = L"フォルダが見つかりません。\n\n" + (folder.empty() ? path : folder);
        Box(text.c_str(), kTitle, MB_OK | MB_ICONWARNING);
        return false;
    }
    // The path is quoted so that spaces survive in explorer's /select argument.
    INT_PTR r = Exists(path) ? Launch(owner, L"explorer.exe", (L"/select,\"" + path + L"\"").c_str())
                             : Launch(owner, folder.c_str(), nullptr);
    if (r > 32) return true;
    std::wstring text = L"フォルダを開けませんでした（エラー " + std::to_wstring(static_cast<long long>(r)) +
                        L"）。\n\n" + folder;
    Box(text.c_str(), kTitle, MB_OK | MB_ICONWARNING);
    return false;
}

}  // namespace ui
