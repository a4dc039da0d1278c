/*
 * Keeps the registered clients in a singly linked list with the newest at the head, alongside a
 * linear-probing index from address and port to entry and a count of entries per source address.
 * Add cuts the texts to the field sizes and rejects a duplicate. It grows the tables before they
 * are half full, takes an entry from the block pool and links it at the head. Sweep walks the list
 * once: it probes and clears the flag of each live entry, and unlinks each dead one from the list,
 * the index and the counts before returning it to the free list. Deletion shifts later slots back,
 * so the tables never need tombstones.
 */
#include "server/registry.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/datagram.h"

namespace {

// Entries per block of the pool.
constexpr size_t kBlockEntries = 512;
// The index and the counts grow before they are half full.
constexpr size_t kFirstSlots = 1024;
// The keys of a numeric address and port have this bit set; the others are
// hashes of the texts with it clear.
constexpr std::uint64_t kNumericKey = 1ull << 63;

// Cuts `src` to the field of `size` bytes the way received fields are cut.
void Put(char* dst, size_t size, const char* src) {
    // A null source is stored as an empty field.
    src = src ? src : "";
    CopyField(dst, size, src, strlen(src));
}

// A decimal number of 1..`maxDigits` digits without a leading zero (but "0"),
// ending at `end`; advances `*s` past it.
bool Decimal(const char** s, char end, unsigned maxDigits, std::uint32_t* out) {
    const char* p = *s;
    std::uint32_t v = 0;
    unsigned n = 0;
    while (*p >= '0' && *p <= '9') {
        // The digit count is checked first. A second digit after a leading 0 fails, so "0." passes
        // while "01." fails, and "1234" fails a three-digit limit at its fourth digit.
        if (++n > maxDigits || (n == 2 && v == 0)) return false;
        v = v * 10 + (std::uint32_t)(*p++ - '0');
    }
    // On any failure *s is left where it was.
    if (n == 0 || *p != end) return false;
    *s = p;
    *out = v;
    return true;
}

// An IPv4 address in its usual dotted text (no leading zeros): the text is
// then the only one of its number.
bool Ipv4(const char* s, std::uint32_t* out) {
    std::uint32_t a = 0, part;
    for (int i = 0; i < 4; ++i) {
        if (!Decimal(&s, i < 3 ? '.' : '\0', 3, &part) || part > 255) return false;
        a = (a << 8) | part;
        // Steps over the dot the part ended at.
        if (i < 3) ++s;
    }
    *out = a;
    return true;
}

bool Port(const char* s, std::uint32_t* out) {
    std::uint32_t v;
    // Up to five digits, at most 65535: "65536" fails and "0" passes.
    if (!Decimal(&s, '\0', 5, &v) || v > 65535) return false;
    *out = v;
    return true;
}

// The key of a stored address and port.
std::uint64_t KeyOf(const char* ip, const char* port) {
    std::uint32_t a, p;
    // Bit 63 is set, the address sits in bits 16 to 47 and the port in bits 0 to 15. Because only
    // canonical texts pass, equal numeric keys always mean equal texts.
    if (Ipv4(ip, &a) && Port(port, &p)) return kNumericKey | ((std::uint64_t)a << 16) | p;
    // The address's terminator is hashed too, so "1.2" with "34" and "1.23" with "4" give
    // different inputs.
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over "ip\0port"
    for (const char* s = ip;; ++s) {
        h = (h ^ (unsigned char)*s) * 1099511628211ull;
        if (!*s) break;
    }
    for (const char* s = port; *s; ++s) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    // Bit 63 is cleared so a hashed key can never equal a numeric one.
    return h & ~kNumericKey;
}

// Spreads a key over the bits a table's mask keeps.
inline size_t Mix(std::uint64_t k) {
    // The mask keeps only low bits, and for a numeric key those hold just the port. Mixing lets
    // the address bits choose the slot too.
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return (size_t)k;
}

// Whether `k` lies cyclically in (i, j].
inline bool Between(size_t i, size_t k, size_t j) {
    // In a 1024-slot table with i=1020 and j=2, k=1022 and k=1 lie in the range, and k=5 does not.
    return i <= j ? (i < k && k <= j) : (i < k || k <= j);
}

}  // namespace

Registry::~Registry() { Clear(); }

size_t Registry::IndexSlot(std::uint64_t key, const char* ip, const char* port) const {
    const size_t mask = index_.size() - 1;
    // Linear probing. The loop always ends because both tables are grown before they are half
    // full, leaving free slots. Callers must make sure the index is not empty.
    for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
        const Slot& s = index_[i];
        if (!s.entry) return i;
        // A hashed key may collide, so its texts are compared. A numeric key alone identifies the
        // entry.
        if (s.key == key &&
            ((key & kNumericKey) || (strcmp(s.entry->ip, ip) == 0 && strcmp(s.entry->port, port) == 0)))
            return i;
    }
}

void Registry::IndexInsert(std::uint64_t key, ServerEntry* e) {
    const size_t mask = index_.size() - 1;
    size_t i = Mix(key) & mask;
    while (index_[i].entry) i = (i + 1) & mask;
    index_[i] = Slot{key, e};
}

void Registry::IndexGrow() {
    std::vector<Slot> old;
    old.swap(index_);
    // Starts at 1024 slots and doubles, so the size stays a power of two for the mask.
    index_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{0, nullptr});
    for (const Slot& s : old)
        if (s.entry) IndexInsert(s.key, s.entry);
}

void Registry::IndexErase(size_t i) {
    // Moves back the slots after it that may not stay behind a gap.
    const size_t mask = index_.size() - 1;
    for (size_t j = (i + 1) & mask; index_[j].entry; j = (j + 1) & mask) {
        // A slot whose home lies cyclically in (i, j] is still reachable with a gap at i, so it
        // stays. Any other slot is moved into the gap, and the gap moves on to j.
        if (Between(i, Mix(index_[j].key) & mask, j)) continue;
        index_[i] = index_[j];
        i = j;
    }
    index_[i].entry = nullptr;
}

size_t Registry::CountSlotOf(std::uint32_t ip) const {
    const size_t mask = perIpv4_.size() - 1;
    size_t i = Mix(ip) & mask;
    while (perIpv4_[i].count && perIpv4_[i].ip != ip) i = (i + 1) & mask;
    return i;
}

void Registry::CountGrow() {
    std::vector<CountSlot> old;
    old.swap(perIpv4_);
    perIpv4_.assign(old.empty() ? kFirstSlots : old.size() * 2, CountSlot{0, 0});
    for (const CountSlot& s : old)
        if (s.count) perIpv4_[CountSlotOf(s.ip)] = s;
}

void Registry::CountAdd(const char* ip) {
    std::uint32_t a;
    if (!Ipv4(ip, &a)) {
        ++perIpText_[ip];
        return;
    }
    // Checked even when the address is already counted, which can grow the table one step early.
    if ((perIpv4Used_ + 1) * 2 > perIpv4_.size()) CountGrow();
    CountSlot& s = perIpv4_[CountSlotOf(a)];
    if (s.count == 0) {
        s.ip = a;
        ++perIpv4Used_;
    }
    ++s.count;
}

void Registry::CountDrop(const char* ip) {
    std::uint32_t a;
    if (!Ipv4(ip, &a)) {
        auto per = perIpText_.find(ip);
        if (per != perIpText_.end() && --per->second == 0) perIpText_.erase(per);
        return;
    }
    if (perIpv4_.empty()) return;
    size_t i = CountSlotOf(a);
    // An address that is not counted, or whose count stays above zero, frees no slot.
    if (perIpv4_[i].count == 0 || --perIpv4_[i].count != 0) return;
    --perIpv4Used_;
    const size_t mask = perIpv4_.size() - 1;
    // The same backward shift as IndexErase, keyed by the mixed address.
    for (size_t j = (i + 1) & mask; perIpv4_[j].count; j = (j + 1) & mask) {
        if (Between(i, Mix(perIpv4_[j].ip) & mask, j)) continue;
        perIpv4_[i] = perIpv4_[j];
        i = j;
    }
    perIpv4_[i].count = 0;
}

size_t Registry::CountFrom(const char* ip) const {
    // Cut the way stored entries are, so an overlong text is looked up in its stored form.
    char cut[sizeof ServerEntry::ip];
    Put(cut, sizeof cut, ip);
    std::uint32_t a;
    if (!Ipv4(cut, &a)) {
        auto it = perIpText_.find(cut);
        return it == perIpText_.end() ? 0 : it->second;
    }
    if (perIpv4_.empty()) return 0;
    return perIpv4_[CountSlotOf(a)].count;
}

ServerEntry* Registry::NewEntry() {
    if (!free_) {
        blocks_.emplace_back(new ServerEntry[kBlockEntries]);
        ServerEntry* block = blocks_.back().get();
        // Pushed in reverse, so block[0] is handed out first. Blocks are freed only by Clear.
        for (size_t i = kBlockEntries; i-- > 0;) {
            block[i].next = free_;
            free_ = &block[i];
        }
    }
    ServerEntry* e = free_;
    free_ = e->next;
    // Zeroes every field, next included, before Add fills the entry in.
    memset(e, 0, sizeof *e);
    return e;
}

void Registry::FreeEntry(ServerEntry* e) {
    e->next = free_;
    free_ = e;
}

ServerEntry* Registry::Find(const char* ip, const char* port) const {
    // An empty index means nothing has been registered since construction or Clear.
    if (index_.empty()) return nullptr;
    char cutIp[sizeof ServerEntry::ip], cutPort[sizeof ServerEntry::port];
    Put(cutIp, sizeof cutIp, ip);
    Put(cutPort, sizeof cutPort, port);
    return index_[IndexSlot(KeyOf(cutIp, cutPort), cutIp, cutPort)].entry;
}

ServerEntry* Registry::Add(const char* ip, const char* port, const char* tcpPort,
                           const char* trip, const char* name, const char* time) {
    char cutIp[sizeof ServerEntry::ip], cutPort[sizeof ServerEntry::port];
    Put(cutIp, sizeof cutIp, ip);
    Put(cutPort, sizeof cutPort, port);
    const std::uint64_t key = KeyOf(cutIp, cutPort);
    // The duplicate check runs before the growth check, so a repeated registration never grows the
    // tables.
    if (!index_.empty() && index_[IndexSlot(key, cutIp, cutPort)].entry) return nullptr;
    // With 512 entries, (513)*2 > 1024 doubles the index to 2048 slots before the 513th is
    // inserted.
    if ((count_ + 1) * 2 > index_.size()) IndexGrow();
    ServerEntry* e = NewEntry();
    memcpy(e->ip, cutIp, strlen(cutIp) + 1);
    memcpy(e->port, cutPort, strlen(cutPort) + 1);
    Put(e->tcpPort, sizeof e->tcpPort, tcpPort);
    Put(e->trip, sizeof e->trip, trip);
    Put(e->name, sizeof e->name, name);
    Put(e->time, sizeof e->time, time);
    // A new entry is alive, so the next Sweep probes it instead of removing it.
    e->alive = true;
    IndexInsert(key, e);
    CountAdd(e->ip);
    e->next = head_;
    head_ = e;
    ++count_;
    return e;
}

size_t Registry::Sweep(const std::function<void(ServerEntry&)>& probe,
                       const std::function<void(const ServerEntry&)>& removed) {
    size_t gone = 0;
    ServerEntry** link = &head_;
    // link points at the pointer to the current entry, so an entry is unlinked without tracking
    // the one before it.
    while (*link) {
        ServerEntry* e = *link;
        // An entry whose flag nothing sets again after a probe survives that round and is removed
        // at the next Sweep.
        if (e->alive) {
            if (probe) probe(*e);
            e->alive = false;
            link = &e->next;
            continue;
        }
        *link = e->next;
        // The index and counts are updated before the callback runs. The entry is freed only after
        // the callback, so its fields are still readable there.
        IndexErase(IndexSlot(KeyOf(e->ip, e->port), e->ip, e->port));
        CountDrop(e->ip);
        --count_;
        ++gone;
        if (removed) removed(*e);
        FreeEntry(e);
    }
    return gone;
}

void Registry::Clear() {
    head_ = nullptr;
    count_ = 0;
    std::vector<Slot>().swap(index_);
    std::vector<CountSlot>().swap(perIpv4_);
    perIpv4Used_ = 0;
    perIpText_.clear();
    // Frees all blocks at once, so pointers from Head or Find are invalid afterwards. The empty
    // tables are rebuilt by the next Add.
    blocks_.clear();
    free_ = nullptr;
}

void FormatRegistrationTime(char* out, size_t size) {
    time_t now = time(nullptr);
    // localtime returns a shared static buffer. A null result falls back to "0:0:0".
    struct tm* t = localtime(&now);
    if (!t) {
        snprintf(out, size, "0:0:0");
        return;
    }
    // 9:05:03 becomes "9:5:3", cut to size if needed.
    snprintf(out, size, "%d:%d:%d", t->tm_hour, t->tm_min, t->tm_sec);
}
