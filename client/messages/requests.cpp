// The sent friend requests in "request.qrf".
#include "messages/requests.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/myrecord.h"
#include "identity/trip.h"
#include "platform/platform.h"

namespace {

// The trips on the list, oldest first. A missing file is an empty list; lines
// that are not a trip are skipped.
std::vector<std::string> ReadRequests() {
    std::vector<std::string> trips;
    std::string path = FriendRequestPath();
    FILE* f = path.empty() ? nullptr : plat::OpenFile(path.c_str(), "r");
    if (!f) return trips;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strcspn(line, "\r\n");
        if (TripTextOk(line, n)) trips.emplace_back(line, n);
    }
    std::fclose(f);
    return trips;
}

// Writes the list to a scratch file that then replaces the old one, so a
// failure leaves the old list as it was.
bool WriteRequests(const std::vector<std::string>& trips) {
    std::string path = FriendRequestPath();
    if (path.empty()) return false;
    std::string temp = path + ".tmp";
    FILE* f = plat::OpenFile(temp.c_str(), "w");
    if (!f) return false;
    bool ok = true;
    for (const std::string& t : trips) ok = std::fprintf(f, "%s\n", t.c_str()) > 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || !plat::MoveFileOver(temp.c_str(), path.c_str())) {
        plat::RemoveFile(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string FriendRequestPath() {
    if (!g_my.cAccountDir[0]) return std::string();
    return std::string(g_my.cAccountDir) + "\\request.qrf";
}

bool NoteFriendRequest(const char* trip) {
    if (!trip || !TripTextOk(trip, std::strlen(trip))) return false;
    std::vector<std::string> trips = ReadRequests();
    for (size_t i = 0; i < trips.size(); ++i) {
        if (trips[i] == trip) {
            trips.erase(trips.begin() + (long)i);
            break;
        }
    }
    trips.push_back(trip);
    if (trips.size() > kMaxFriendRequests) trips.erase(trips.begin(), trips.end() - kMaxFriendRequests);
    return WriteRequests(trips);
}

bool FriendRequestSent(const char* trip) {
    if (!trip) return false;
    for (const std::string& t : ReadRequests())
        if (t == trip) return true;
    return false;
}

void ForgetFriendRequest(const char* trip) {
    if (!trip) return;
    std::vector<std::string> trips = ReadRequests();
    size_t before = trips.size();
    for (size_t i = 0; i < trips.size(); ++i) {
        if (trips[i] == trip) {
            trips.erase(trips.begin() + (long)i);
            break;
        }
    }
    if (trips.size() != before) WriteRequests(trips);
}
