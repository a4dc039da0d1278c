// Accounts and account keys.
#include "identity/account.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/frontend.h"
#include "base/keptkey.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "platform/platform.h"

namespace {

enum { LINE_BUF = 258, KEY_LINE_BUF = 255 };

// Builds the registry path as the data directory plus "\trip.txt"; snprintf cuts the result to
// `size` bytes when the directory name is too long.
void RegistryPath(char* out, size_t size) {
    std::snprintf(out, size, "%s\\trip.txt", g_my.cDataDir);
}

// Opens the registry for reading and appending (created when missing),
// positioned at its start.
FILE* OpenRegistry() {
    char path[300];
    RegistryPath(path, sizeof(path));
    FILE* f = plat::OpenFile(path, "a+");
    // With "a+" the file is created when missing and every write still lands at the end, but reads
    // start wherever the stream sits, so rewind is what makes the first fgets read the first line.
    if (f) std::rewind(f);
    return f;
}

// The stem of an account file name (up to its first "."). False when the
// name cannot name a folder inside the data directory.
bool StemOf(const char* name, std::string* stem) {
    // Rejecting separators and the drive colon keeps the stem a single folder name directly under
    // the data directory.
    if (!*name) return false;
    if (std::strpbrk(name, "\\/:")) return false;
    const char* dot = std::strchr(name, '.');
    // Only the text before the first dot is kept: "a.b.qor" gives stem "a", and ".qor" gives an
    // empty stem, which the next line turns into false.
    stem->assign(name, dot ? static_cast<size_t>(dot - name) : std::strlen(name));
    return !stem->empty();
}

void SetAccountPaths(const std::string& stem, const char* name) {
    // For name "x.qor" with stem "x", the account file becomes <data>\x\x.qor and the account
    // folder becomes <data>\x.
    std::snprintf(g_my.cQorFilePath, sizeof(g_my.cQorFilePath), "%s\\%s\\%s", g_my.cDataDir,
                  stem.c_str(), name);
    std::snprintf(g_my.cAccountDir, sizeof(g_my.cAccountDir), "%s\\%s", g_my.cDataDir,
                  stem.c_str());
}

bool AccountNameTaken(const char* name, const std::string& registry) {
    std::string stem;
    // An unusable name counts as taken, so the caller's loop moves on to another name instead of
    // using it.
    if (!StemOf(name, &stem)) return true;
    char dir[300];
    std::snprintf(dir, sizeof(dir), "%s\\%s", g_my.cDataDir, stem.c_str());
    if (plat::DirExists(dir) || plat::FileExists(dir)) return true;
    // A registered name whose folder went missing stays reserved too.
    std::string needle = std::string("\n") + name + "\n";
    // Putting a newline on both sides of the name makes only whole lines match, so "11.qor" is not
    // found inside "111.qor"; the "\n" added before the registry lets its first line match as
    // well.
    return ("\n" + registry).find(needle) != std::string::npos;
}

// Appends at most `limit` - strlen(buf) bytes of `line` to `buf`.
void AppendLimited(char* buf, const char* line, size_t limit) {
    // strncat copies at most limit - have bytes and then adds a terminator, so buf must hold limit
    // + 1 bytes; with limit 1023 and 1000 bytes already present, at most 23 more are copied.
    size_t have = std::strlen(buf);
    if (have >= limit) return;
    std::strncat(buf, line, limit - have);
}

std::string MemBioText(BIO* bio) {
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the text is copied by the length returned; a
    // zero or negative length gives an empty string.
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void AccountFileName(std::time_t t, char* out, size_t size) {
    std::tm* lt = std::localtime(&t);
    if (!lt) {
        // When localtime fails, the raw seconds count is used as the stem instead.
        std::snprintf(out, size, "%lld.qor", static_cast<long long>(t));
        return;
    }
    // The fields have no zero padding, so month 1 day 11 and month 11 day 1 both give "111" in
    // that part of the name.
    std::snprintf(out, size, "%d%d%d%d%d%d.qor", lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday,
                  lt->tm_hour, lt->tm_min, lt->tm_sec);
}

int FindTrip(const char* trip) {
    FILE* f = OpenRegistry();
    if (!f) {
        ReportCode("エラー発生：FindTrip()\r\nエラーコード %ld\r\n", "エラー");
        return -1;
    }
    std::string search = std::string(trip) + "\n";
    char line[LINE_BUF];
    int result = 1;
    // Each line is compared together with its newline, so a last line without one never matches
    // and gives 1.
    while (std::fgets(line, sizeof(line), f)) {
        if (search == line) {
            result = 0;
            break;
        }
    }
    std::fclose(f);
    return result;
}

int SearchTripInFile(const char* trip) { return SearchTripInFileAt(trip, std::time(nullptr)); }

int SearchTripInFileAt(const char* trip, std::time_t now) {
    FILE* f = OpenRegistry();
    if (!f) {
        ReportCode("エラー発生：SearchTripInFile()\r\nエラーコード %ld\r\n", "エラー発生");
        return -1;
    }
    std::string search = std::string(trip) + "\n";
    std::string registry;  // what was read, to keep new names unique
    char line[LINE_BUF];
    // Lines that do not match are collected so that a new name can be checked against every
    // registered name; fgets may split a long line, but the joined text stays the same.
    while (std::fgets(line, sizeof(line), f)) {
        if (search != line) {
            registry += line;
            continue;
        }
        // Found: the next line names the account file.
        char name[LINE_BUF];
        // The trip line was found but no name line follows it: 0 is returned and the account paths
        // are left unchanged.
        if (!std::fgets(name, sizeof(name), f)) {
            std::fclose(f);
            ReportCode("エラー発生：SearchTripInFile()1\r\nエラーコード %ld", "エラー発生");
            return 0;
        }
        std::fclose(f);
        // strcspn gives the length up to the first newline, or the whole string, so a name line
        // without a newline is kept whole.
        name[std::strcspn(name, "\n")] = 0;
        std::string stem;
        if (!StemOf(name, &stem)) {
            ReportCode("エラー発生：SearchTripInFile()2\r\nエラーコード %ld", "エラー発生");
            return 0;
        }
        SetAccountPaths(stem, name);
        return 0;
    }

    // A new account. The key pair comes first, then the folder and the
    // account file; the registry entry is written last, so that a failure
    // never leaves an entry without its account.
    char pub[1024], pri[2048];
    // The key pair is made before anything touches the disk, so a failure here leaves no folder,
    // account file or registry entry behind.
    if (!MakeAccountKeyPair(pub, sizeof(pub), pri, sizeof(pri))) {
        std::fclose(f);
        char text[400];
        std::snprintf(text, sizeof(text), "%s(%s)\n", "failed to RSA_generate_key",
                      ERR_error_string(ERR_get_error(), nullptr));
        Msg(text, "エラー", QMB_OK | QMB_ICONWARNING);
        return -1;
    }

    // Names come from the creation time without zero padding, so different
    // times can give the same name; a taken name moves on to the next second
    // so that every account keeps its own folder.
    char name[64];
    AccountFileName(now, name, sizeof(name));
    // Each try adds one second to the creation time, up to 999999 seconds later.
    for (int i = 1; i < 1000000 && AccountNameTaken(name, registry); i++)
        AccountFileName(now + i, name, sizeof(name));
    std::string stem;
    StemOf(name, &stem);

    char dir[300];
    std::snprintf(dir, sizeof(dir), "%s\\%s", g_my.cDataDir, stem.c_str());
    // Even on this early failure, the private key text is wiped before returning.
    if (!plat::MakeDir(dir)) {
        std::fclose(f);
        OPENSSL_cleanse(pri, sizeof(pri));
        ReportCode("エラー発生：SearchTripInFile()3\r\nエラーコード %ld", "エラー発生");
        return -1;
    }
    char qor[400];
    std::snprintf(qor, sizeof(qor), "%s\\%s", dir, name);
    FILE* a = plat::OpenFile(qor, "a");
    bool written = false;
    if (a) {
        // The account file's lines are the trip, then the public block, then the private block;
        // GetPubKeyFromQor and GetPriKeyFromQor read it back by these line positions.
        written = std::fputs(search.c_str(), a) >= 0 && std::fputs(pub, a) >= 0 &&
                  std::fputs(pri, a) >= 0;
        // The result of fclose counts as well, because buffered data is only written out when the
        // file is closed.
        written = (std::fclose(a) == 0) && written;
    }
    OPENSSL_cleanse(pri, sizeof(pri));
    if (!written) {
        std::fclose(f);
        ReportCode("エラー発生：SearchTripInFile()4\r\nエラーコード %ld", "エラー発生");
        return -1;
    }

    std::string entry = search + name + "\n";
    // The registry stream has been read from, and C requires a positioning call before the next
    // write on the same update stream; the "a+" mode still makes the write land at the end.
    std::fseek(f, 0, SEEK_END);
    bool registered = std::fputs(entry.c_str(), f) >= 0;
    registered = (std::fclose(f) == 0) && registered;
    if (!registered) {
        ReportCode("エラー発生：SearchTripInFile()5\r\nエラーコード %ld", "エラー発生");
        return -1;
    }
    SetAccountPaths(stem, name);
    return 0;
}

bool GetPriKeyFromQor(char* buf) {
    // An empty path means no account has been opened, and that case is reported the same way as a
    // failed open.
    FILE* f = g_my.cQorFilePath[0] ? plat::OpenFile(g_my.cQorFilePath, "r") : nullptr;
    if (!f) {
        ReportCode("エラー発生：GetPriKeyFromQor()\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    char line[KEY_LINE_BUF];
    int n = 0;
    while (n < 21 && std::fgets(line, sizeof(line), f)) {
        n++;
        if (n >= 7) AppendLimited(buf, line, 1023);
    }
    std::fclose(f);
    return n == 21;
}

bool GetPubKeyFromQor(char* buf, size_t size) {
    FILE* f = g_my.cQorFilePath[0] ? plat::OpenFile(g_my.cQorFilePath, "r") : nullptr;
    if (!f) {
        ReportCode("エラー発生：GetPubKeyFromQor()\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    char line[KEY_LINE_BUF];
    int n = 0;
    while (n < 7 && std::fgets(line, sizeof(line), f)) {
        n++;
        if (n >= 2 && n <= 6) AppendLimited(buf, line, size - 1);
    }
    std::fclose(f);
    return n >= 6;
}

bool GetPubKeyFromTrip(const char* trip, char* buf) {
    FILE* f = nullptr;
    if (g_my.cAccountDir[0]) {
        char path[300];
        std::snprintf(path, sizeof(path), "%s\\friend.qrf", g_my.cAccountDir);
        // With "a+" a missing friend list is created empty, and the lookup then finds nothing.
        f = plat::OpenFile(path, "a+");
    }
    if (!f) {
        ReportCode("エラー発生：GetPubKeyFromTrip()\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    std::rewind(f);
    std::string search = std::string(trip) + "\n";
    char line[KEY_LINE_BUF];
    bool found = false;
    int keyLines = 0;
    // Each record is seven lines: a name, a trip and five key lines. The key lines of records that
    // do not match are read and skipped, and a record with fewer than five key lines ends the
    // scan.
    for (;;) {
        if (!std::fgets(line, sizeof(line), f)) break;  // name
        if (!std::fgets(line, sizeof(line), f)) break;  // trip
        bool match = std::strncmp(line, search.c_str(), 255) == 0;
        int k = 0;
        while (k < 5 && std::fgets(line, sizeof(line), f)) {
            k++;
            if (match) AppendLimited(buf, line, 511);
        }
        if (match) {
            found = true;
            keyLines = k;
            break;
        }
        if (k < 5) break;
    }
    std::fclose(f);
    return found && keyLines == 5;
}

namespace {

// The account's private key, parsed once and kept while the key block read
// from the account file stays the same text.
KeptKey g_accountKey;

}  // namespace

RSA* AccountPrivateKey() {
    char pem[1024];
    // The buffer starts zeroed because GetPriKeyFromQor appends to whatever text it already holds.
    std::memset(pem, 0, sizeof pem);
    RSA* key = GetPriKeyFromQor(pem) ? KeepKey(&g_accountKey, pem, std::strlen(pem)) : nullptr;
    // On a failed read or parse, the kept key is dropped, so a later call does not return the
    // previous one.
    if (!key) ForgetKey(&g_accountKey);
    OPENSSL_cleanse(pem, sizeof pem);
    return key;
}

RSA* PriKeyFromText(const char* pem) { return ParsePrivateKey(pem, std::strlen(pem)); }

RSA* PubKeyFromText(const char* pem) {
    // A length of -1 makes the BIO take the length of the NUL-terminated text.
    // PEM_read_bio_RSAPublicKey reads the same PKCS#1 "RSA PUBLIC KEY" form that
    // MakeAccountKeyPair writes.
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (!bio) return nullptr;
    RSA* rsa = PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return rsa;
}

bool MakeAccountKeyPair(char* pubPem, size_t pubSize, char* priPem, size_t priSize) {
    RSA* rsa = RSA_generate_key(1024, 65537, nullptr, nullptr);
    if (!rsa) return false;
    BIO* pubBio = BIO_new(BIO_s_mem());
    BIO* priBio = BIO_new(BIO_s_mem());
    bool ok = pubBio && priBio && PEM_write_bio_RSAPublicKey(pubBio, rsa) == 1 &&
              PEM_write_bio_RSAPrivateKey(priBio, rsa, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (ok) {
        std::string pub = MemBioText(pubBio);
        std::string pri = MemBioText(priBio);
        // Each text must be strictly shorter than its buffer, so that the memcpy below can copy
        // the terminator too.
        ok = !pub.empty() && !pri.empty() && pub.size() < pubSize && pri.size() < priSize;
        if (ok) {
            std::memcpy(pubPem, pub.c_str(), pub.size() + 1);
            std::memcpy(priPem, pri.c_str(), pri.size() + 1);
        }
        OPENSSL_cleanse(&pri[0], pri.size());
    }
    if (priBio) BIO_free_all(priBio);  // memory BIOs clear nothing themselves
    if (pubBio) BIO_free_all(pubBio);
    RSA_free(rsa);
    return ok;
}
