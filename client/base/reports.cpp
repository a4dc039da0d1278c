// The error-report forms.
#include "base/reports.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "platform/platform.h"

namespace {

// Reports of protocol and socket failures are mostly caused by what a peer
// sends, so a peer that keeps sending the same fault must not become a stream
// of message boxes. A report is shown as a box only when no other report box
// is open (a box runs its own message loop, in which more packets arrive) and
// the same report was not shown within the quiet time; otherwise it is told
// on the standard output only.
int g_reportBoxesOpen = 0;
int g_reportQuietSeconds = 30;
std::map<std::string, std::chrono::steady_clock::time_point> g_reportShown;

void GatedReport(const std::string& key, const char* text, const char* title) {
    auto now = std::chrono::steady_clock::now();
    auto it = g_reportShown.find(key);
    bool recent = it != g_reportShown.end() &&
                  now - it->second < std::chrono::seconds(g_reportQuietSeconds);
    if (g_reportBoxesOpen > 0 || recent) {
        std::printf("%s: %s\n", title, text);
        std::fflush(stdout);
        return;
    }
    if (g_reportShown.size() >= 256) g_reportShown.clear();
    ++g_reportBoxesOpen;
    Msg(text, title, QMB_ICONWARNING);
    --g_reportBoxesOpen;
    // The quiet time runs from when the box was closed.
    g_reportShown[key] = std::chrono::steady_clock::now();
}

}  // namespace

void SetReportQuietSeconds(int seconds) {
    g_reportQuietSeconds = seconds < 0 ? 0 : seconds;
    g_reportShown.clear();
}

void ReportLong(const char* file, int line, const char* message) {
    long lastError = plat::LastError();
    // Module name and extension of the source path.
    const char* base = file ? file : "";
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    char stem[260];
    CopyField(stem, base);
    const char* dot = strrchr(base, '.');
    const char* ext = "";
    if (dot) {
        stem[dot - base < (long)sizeof stem ? dot - base : sizeof stem - 1] = '\0';
        ext = dot;
    }
    char text[1024];
    snprintf(text, sizeof text,
             "エラーが発生しました。\r\n\r\nファイル\t\t：　%s%s\r\n行番号\t\t：　%d\r\n"
             "GetLastError()\t：　%d\r\nメッセージ\t\t：　%s\r\n",
             stem, ext, line, (int)lastError, message ? message : "");
    GatedReport(std::string(stem) + ext + ":" + std::to_string(line) + ":" + (message ? message : ""), text,
                "Error");
}

void ReportShort(const char* title, int error) {
    char text[128];
    snprintf(text, sizeof text, "エラーが発生しました。\n\nエラー番号\t： %d", error);
    GatedReport(std::string(title ? title : "") + ":" + std::to_string(error), text, title ? title : "");
}

void ReportGated(const char* text, const char* title) {
    GatedReport(std::string(title ? title : "") + ":" + (text ? text : ""), text ? text : "", title ? title : "");
}

void ReportCode(const char* fmt, const char* title) { ReportCode(fmt, title, QMB_ICONWARNING); }

void ReportCode(const char* fmt, const char* title, unsigned flags) {
    char text[400];
    std::snprintf(text, sizeof text, fmt, plat::LastError());
    Msg(text, title, flags);
}

void TellStdout(const char* text) {
    std::printf("%s\n", text ? text : "");
    std::fflush(stdout);
}
