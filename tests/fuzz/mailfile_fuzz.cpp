// Fuzz target: the readers of the mailbox "mail.em", its done list "mail.zm"
// and the friend list "friend.qrf" of an account, given arbitrary files.
//
// Input: four parts separated by lines "%%": a trip (first line), then the
// three files in that order. Checked: the count of the mailbox and its rows
// agree, each row's number and action data are the same whether read with
// the list (ReadMailData) or alone (GetInfoMailData); the friend tree has one
// off-line row per record of the list, the lookup by trip finds exactly the
// records' trips, and deleting a trip removes those records and keeps the
// others as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/boundedcopy.h"
#include "base/myrecord.h"
#include "fuzz_support.h"
#include "messages/friends.h"
#include "messages/mailfile.h"
#include "messages/mailview.h"
#include "platform/platform.h"

namespace {

fuzz::SilentFrontend g_fe;
std::string g_dir, g_account;  // POSIX paths: the data folder, the account folder

void Init() {
    if (!g_account.empty()) return;
    g_frontend = &g_fe;
    g_dir = fuzz::MemoryScratchDir("mailfile");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    CopyField(g_my.cDataDir, g_dir.c_str());
    CopyField(g_my.cAccountDir, (g_dir + "\\acct").c_str());
    g_account = g_dir + "/acct";
    if (!plat::MakeDir(g_my.cAccountDir)) abort();
    std::fclose(stdout);
}

std::vector<std::string> Parts(const uint8_t* data, size_t size) {
    const std::string all((const char*)data, size);
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < 3) {
        const size_t end = all.find("\n%%\n", at);
        if (end == std::string::npos) break;
        out.push_back(all.substr(at, end - at));
        at = end + 4;
    }
    out.push_back(all.substr(at));
    out.resize(4);
    return out;
}

void CheckMail() {
    const int count = GetCountMailData();
    std::vector<MailRow> rows;
    if (count < 0 || !ReadMailData(&rows)) fuzz::Broken("the mailbox could not be read");
    if ((size_t)count != rows.size()) fuzz::Broken("the count and the rows of the mailbox differ");
    for (size_t i = 0; i < rows.size() && i < 4; ++i) {
        std::string number, action;
        if (!GetInfoMailData((int)i, &number, &action)) fuzz::Broken("a listed row cannot be read alone");
        if (number != rows[i].number || action != rows[i].action)
            fuzz::Broken("a row read alone differs from the list");
        MailActionOf(rows[i]);
        MailViewerText(rows[i]);
    }
    std::string number;
    if (GetInfoMailData(count, &number, nullptr) || GetInfoMailData(-1, &number, nullptr))
        fuzz::Broken("a row beyond the list was read");
}

void CheckFriends(const std::string& trip) {
    std::vector<FriendRecord> records;
    std::vector<FriendTreeRow> tree;
    if (!ReadFriendList(&records) || !FriendTreeRows(&tree)) fuzz::Broken("the friend list could not be read");
    if (tree.size() != records.size()) fuzz::Broken("the tree and the list differ");
    for (size_t i = 0; i < tree.size(); ++i)
        if (tree[i].online || tree[i].trip != records[i].trip.substr(0, 10))
            fuzz::Broken("a tree row differs from its record");
    // Trips the lookup compares whole (C strings shorter than its 255 bytes).
    auto comparable = [](const std::string& t) { return t.size() < 254 && t.find('\0') == std::string::npos; };
    bool listed = false;
    for (size_t i = 0; i < records.size(); ++i) {
        listed = listed || records[i].trip == trip;
        if (i < 4 && comparable(records[i].trip) && !FriendTripFind(records[i].trip.c_str()))
            fuzz::Broken("the trip of a record is not found");
    }
    if (!comparable(trip)) return;
    if (FriendTripFind(trip.c_str()) != listed) fuzz::Broken("the lookup of a trip differs from the list");
    if (!DeleteFriend(trip.c_str())) fuzz::Broken("a friend could not be deleted");
    std::vector<FriendRecord> after;
    if (!ReadFriendList(&after)) fuzz::Broken("the friend list could not be read after a deletion");
    std::vector<FriendRecord> want;
    for (const FriendRecord& r : records)
        if (r.trip != trip) want.push_back(r);
    bool same = after.size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i)
        same = after[i].name == want[i].name && after[i].trip == want[i].trip && after[i].key == want[i].key;
    if (!same) fuzz::Broken("a deletion changed other records than the deleted trip's");
    if (FriendTripFind(trip.c_str())) fuzz::Broken("a deleted trip is still found");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    const std::vector<std::string> part = Parts(data, size);
    const std::string trip = part[0].substr(0, part[0].find('\n'));
    const char* files[3] = {"mail.em", "mail.zm", "friend.qrf"};
    for (int i = 0; i < 3; ++i) {
        // A new file each time: truncating one makes some file systems flush it.
        std::remove((g_account + "/" + files[i]).c_str());
        fuzz::WriteFileBytes(g_account + "/" + files[i], (const uint8_t*)part[i + 1].data(), part[i + 1].size());
    }
    CheckMail();
    if (trip.find('\0') == std::string::npos) GetDownloadMailInfo((trip + "\r\n").c_str());
    CheckFriends(trip);
    return 0;
}
