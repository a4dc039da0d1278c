#include "common/ini.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

bool ReadLines(const char* path, std::vector<std::string>* lines) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    fclose(f);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
        pos = end + 1;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

// "[name]" -> name, else empty with false.
bool SectionName(const std::string& line, std::string* name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// "key=value" -> key and value (trimmed).
bool KeyValue(const std::string& line, std::string* key, std::string* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

bool Lookup(const char* section, const char* key, const char* path, std::string* value) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines)) return false;
    bool in = false;
    for (const std::string& line : lines) {
        std::string name, k, v;
        if (SectionName(line, &name)) {
            in = SameName(name, section);
            continue;
        }
        if (in && KeyValue(line, &k, &v) && SameName(k, key)) {
            if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') ||
                                  (v.front() == '\'' && v.back() == '\'')))
                v = v.substr(1, v.size() - 2);
            *value = v;
            return true;
        }
    }
    return false;
}

}  // namespace

size_t IniGetString(const char* section, const char* key, const char* def, char* out,
                    size_t size, const char* path) {
    if (!out || size == 0) return 0;
    std::string v;
    if (!Lookup(section, key, path, &v)) v = Trim(def ? def : "");
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
    return n;
}

int IniGetInt(const char* section, const char* key, int def, const char* path) {
    std::string v;
    if (!Lookup(section, key, path, &v)) return def;
    return (int)strtol(v.c_str(), nullptr, 10);
}

bool IniWriteString(const char* section, const char* key, const char* value, const char* path) {
    std::vector<std::string> lines;
    ReadLines(path, &lines);
    std::string entry = std::string(key) + "=" + (value ? value : "");
    int sectionAt = -1, lastInSection = -1;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name, k, v;
        if (SectionName(lines[i], &name)) {
            if (sectionAt >= 0) break;  // left our section
            if (SameName(name, section)) sectionAt = lastInSection = (int)i;
            continue;
        }
        if (sectionAt < 0) continue;
        if (KeyValue(lines[i], &k, &v) && SameName(k, key)) {
            lines[i] = entry;
            done = true;
        } else if (!Trim(lines[i]).empty()) {
            lastInSection = (int)i;
        }
    }
    if (!done) {
        if (sectionAt < 0) {
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
            lines.push_back(std::string("[") + section + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + lastInSection + 1, entry);
        }
    }
    FILE* f = plat::OpenFile(path, "wb");
    if (!f) return false;
    for (const std::string& line : lines) {
        fwrite(line.data(), 1, line.size(), f);
        fwrite("\r\n", 1, 2, f);
    }
    return fclose(f) == 0;
}
