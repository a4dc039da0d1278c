// The rendezvous server's registry: the registered clients, newest first.
//
// The entries form a singly linked list in the order the replies need (the
// newest at the head); an index by address and port finds an entry without
// walking the list, so a registration or a keep-alive answer costs the same
// however many clients are registered.
//
// The index and the per-address counts are flat open-addressing tables keyed
// by numbers: a dotted IPv4 address in its usual text and a decimal port
// become one 64-bit key, so a look-up touches one or two cache lines and no
// entry. Other texts (the registry takes whatever it is given) are keyed by a
// hash of the text and compared with the entry's fields. The entries come
// from a pool of fixed blocks with a free list, so a registration allocates
// nothing once the pool has grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    // A slot of the index: the key of an entry's address and port, and the
    // entry (null: the slot is free).
    struct Slot {
        std::uint64_t key;
        ServerEntry* entry;
    };
    // A slot of the per-address counts of IPv4 addresses (count 0: free).
    struct CountSlot {
        std::uint32_t ip;
        std::uint32_t count;
    };

    // The index's slot holding the entry of `key` with these (stored) texts,
    // or the free slot where it would go.
    size_t IndexSlot(std::uint64_t key, const char* ip, const char* port) const;
    void IndexInsert(std::uint64_t key, ServerEntry* e);
    void IndexErase(size_t slot);
    void IndexGrow();
    size_t CountSlotOf(std::uint32_t ip) const;
    void CountAdd(const char* ip);
    void CountDrop(const char* ip);
    void CountGrow();
    ServerEntry* NewEntry();
    void FreeEntry(ServerEntry* e);

    ServerEntry* head_ = nullptr;
    size_t count_ = 0;
    std::vector<Slot> index_;  // size a power of two, or empty
    std::vector<CountSlot> perIpv4_;
    size_t perIpv4Used_ = 0;
    // Counts of the addresses that are not IPv4 in the usual text.
    std::unordered_map<std::string, size_t> perIpText_;
    std::vector<std::unique_ptr<ServerEntry[]>> blocks_;
    ServerEntry* free_ = nullptr;
};

// The local time as "%d:%d:%d" (hour, minute, second, no zero padding).
void FormatRegistrationTime(char* out, size_t size);
