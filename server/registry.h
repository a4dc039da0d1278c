// The rendezvous server's registry: the registered clients, newest first.
//
// The entries form a singly linked list in the order the replies need (the
// newest at the head); an index by address and port finds an entry without
// walking the list, so a registration or a keep-alive answer costs the same
// however many clients are registered.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct ServerEntry {
    char ip[41];       // sender's address, dotted text
    char port[10];     // sender's UDP source port
    char tcpPort[10];  // the client's chat port as it sent it
    char trip[11];
    char name[32];
    char time[16];     // local time of registration, "%d:%d:%d"
    bool alive;        // set at registration and by "25", cleared by a probe
    ServerEntry* next;
};

class Registry {
public:
    Registry() = default;
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    ServerEntry* Head() const { return head_; }
    size_t Count() const { return count_; }
    // Entries registered from address `ip` (any port).
    size_t CountFrom(const char* ip) const;

    // The entry with this address and port (both as stored: cut to the
    // entry's field sizes), or nullptr.
    ServerEntry* Find(const char* ip, const char* port) const;

    // Inserts a new entry at the head, alive, unless one with the same address
    // and port exists. Returns the new entry, or nullptr when it existed.
    ServerEntry* Add(const char* ip, const char* port, const char* tcpPort, const char* trip,
                     const char* name, const char* time);

    // One keep-alive round: every entry with `alive` set is handed to `probe`
    // and its flag cleared; every entry with `alive` clear is handed to
    // `removed` and freed. Returns the number of entries removed.
    size_t Sweep(const std::function<void(ServerEntry&)>& probe,
                 const std::function<void(const ServerEntry&)>& removed);

    // Frees every entry.
    void Clear();

private:
    // An entry's address and port, viewing the entry's own fields (or, for a
    // look-up, the caller's): the index allocates nothing for its keys.
    struct Key {
        std::string_view ip, port;
        bool operator==(const Key& o) const { return ip == o.ip && port == o.port; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            size_t h = std::hash<std::string_view>()(k.ip);
            return h ^ (std::hash<std::string_view>()(k.port) + 0x9e3779b97f4a7c15ull + (h << 6) +
                        (h >> 2));
        }
    };

    ServerEntry* head_ = nullptr;
    size_t count_ = 0;
    std::unordered_map<Key, ServerEntry*, KeyHash> index_;
    std::unordered_map<std::string, size_t> perIp_;
};

// The local time as "%d:%d:%d" (hour, minute, second, no zero padding).
void FormatRegistrationTime(char* out, size_t size);
