// /log: the chat history on disk, read from the console.
#include "cli/history_cli.h"

#include <ctime>
#include <string>
#include <vector>

#include "base/history.h"
#include "cli/cli.h"
#include "common/numtext.h"

namespace {

enum { kDefaultLines = 20 };

}  // namespace

void CmdLog(const std::string& argsIn) {
    const std::string args = Trim(argsIn);
    // "search" counts only as a whole word: "/log searchfoo" falls through to the number parse
    // below, which refuses it and prints the usage line.
    if (args.compare(0, 6, "search") == 0 && (args.size() == 6 || args[6] == ' ' || args[6] == '\t')) {
        const std::string text = Trim(args.substr(6));
        if (text.empty()) {
            PrintStyled("検索する文字列を指定してください: /log search 文字列", STYLE_ERROR);
            return;
        }
        std::vector<HistoryRecord> found = HistorySearch(text);
        for (const HistoryRecord& r : found) Print(HistoryDisplayText(r, true));
        Print("[ログ] " + std::to_string(found.size()) + "件見つかりました。");
        return;
    }
    // With no argument the last 20 lines are shown; otherwise the argument must be a number from 1
    // to 100000.
    long count = kDefaultLines;
    if (!args.empty() && !numtext::ParseRange(args.c_str(), 1, 100000, &count)) {
        PrintStyled("/log [行数] または /log search 文字列", STYLE_ERROR);
        return;
    }
    const std::time_t now = std::time(nullptr);
    // The current time goes to HistoryTail; an empty result prints a notice instead of nothing.
    std::vector<HistoryRecord> lines = HistoryTail((int)count, now);
    if (lines.empty()) {
        Print("[ログ] 今日のログはまだありません。");
        return;
    }
    for (const HistoryRecord& r : lines) Print(HistoryDisplayText(r, false));
}
