#include "server/registry.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/datagram.h"

namespace {

// Cuts `src` to the field of `size` bytes the way received fields are cut.
void Put(char* dst, size_t size, const char* src) {
    src = src ? src : "";
    CopyField(dst, size, src, strlen(src));
}

}  // namespace

Registry::~Registry() { Clear(); }

ServerEntry* Registry::Find(const char* ip, const char* port) const {
    ServerEntry probe;
    Put(probe.ip, sizeof probe.ip, ip);
    Put(probe.port, sizeof probe.port, port);
    auto it = index_.find(Key{probe.ip, probe.port});
    return it == index_.end() ? nullptr : it->second;
}

ServerEntry* Registry::Add(const char* ip, const char* port, const char* tcpPort,
                           const char* trip, const char* name, const char* time) {
    ServerEntry* e = new ServerEntry();
    Put(e->ip, sizeof e->ip, ip);
    Put(e->port, sizeof e->port, port);
    auto ins = index_.emplace(Key{e->ip, e->port}, e);
    if (!ins.second) {
        delete e;
        return nullptr;
    }
    Put(e->tcpPort, sizeof e->tcpPort, tcpPort);
    Put(e->trip, sizeof e->trip, trip);
    Put(e->name, sizeof e->name, name);
    Put(e->time, sizeof e->time, time);
    e->alive = true;
    e->next = head_;
    head_ = e;
    ++count_;
    ++perIp_[e->ip];
    return e;
}

size_t Registry::CountFrom(const char* ip) const {
    ServerEntry probe;
    Put(probe.ip, sizeof probe.ip, ip);
    auto it = perIp_.find(probe.ip);
    return it == perIp_.end() ? 0 : it->second;
}

size_t Registry::Sweep(const std::function<void(ServerEntry&)>& probe,
                       const std::function<void(const ServerEntry&)>& removed) {
    size_t gone = 0;
    ServerEntry** link = &head_;
    while (*link) {
        ServerEntry* e = *link;
        if (e->alive) {
            if (probe) probe(*e);
            e->alive = false;
            link = &e->next;
            continue;
        }
        *link = e->next;
        index_.erase(Key{e->ip, e->port});
        auto per = perIp_.find(e->ip);
        if (per != perIp_.end() && --per->second == 0) perIp_.erase(per);
        --count_;
        ++gone;
        if (removed) removed(*e);
        delete e;
    }
    return gone;
}

void Registry::Clear() {
    while (head_) {
        ServerEntry* e = head_;
        head_ = e->next;
        delete e;
    }
    index_.clear();
    perIp_.clear();
    count_ = 0;
}

void FormatRegistrationTime(char* out, size_t size) {
    time_t now = time(nullptr);
    struct tm* t = localtime(&now);
    if (!t) {
        snprintf(out, size, "0:0:0");
        return;
    }
    snprintf(out, size, "%d:%d:%d", t->tm_hour, t->tm_min, t->tm_sec);
}
