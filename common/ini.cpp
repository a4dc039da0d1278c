/*
 * Reads and writes INI text in the manner of the private-profile functions. IniLoad reads a whole
 * file into an IniText. Lookup walks those bytes with NextLine, tracks the current section with
 * SectionName and splits entries with KeyValue, all as Ranges into that one string, so the string
 * must not change while they are in use. The getters copy or parse the Range that was found, or
 * fall back to the default, and the path-taking variants load the file again on each call.
 * IniWriteString splits the file into lines the same way, chooses a line to replace or to follow,
 * and rewrites the whole file with CRLF line ends.
 */
#include "common/ini.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// The file is read whole and walked in place: a line, a name or a value is a
// range of the file's bytes, so a look-up allocates nothing per line.
namespace {

// A half-open byte span [b, e) inside a string that outlives it; it owns nothing.
struct Range {
    const char* b;
    const char* e;
    size_t size() const { return (size_t)(e - b); }
    bool empty() const { return b == e; }
};

// Appends the file's bytes to `all`; false only when the file cannot be opened.
bool ReadAll(const char* path, std::string* all) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    // Read straight into our buffer: stdio's own would be one more copy.
    setvbuf(f, nullptr, _IONBF, 0);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all->append(buf, n);
    fclose(f);
    return true;
}

// The next line of [*at, end): up to the next "\n", without it and without
// one "\r" before it. False when nothing is left.
bool NextLine(const char** at, const char* end, Range* line) {
    if (*at >= end) return false;
    const char* nl = static_cast<const char*>(memchr(*at, '\n', (size_t)(end - *at)));
    const char* stop = nl ? nl : end;
    line->b = *at;
    line->e = stop;
    // Example: "a=1\r\n" gives "a=1"; a "\r" anywhere else in the line is kept.
    if (line->e > line->b && line->e[-1] == '\r') --line->e;
    *at = nl ? nl + 1 : end;
    return true;
}

// Only spaces and tabs count as blanks; other whitespace is kept.
Range Trim(Range r) {
    while (r.b < r.e && (*r.b == ' ' || *r.b == '\t')) ++r.b;
    while (r.e > r.b && (r.e[-1] == ' ' || r.e[-1] == '\t')) --r.e;
    return r;
}

// The lengths must match exactly, so "Net" matches "NET" but not "NET "; callers pass trimmed
// ranges.
bool SameName(Range a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)a.b[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

// "[name]" -> name, else false.
bool SectionName(Range line, Range* name) {
    Range t = Trim(line);
    // Text after the first "]" is ignored, so "[net] ; x" names "net"; a "[" with no "]" is not a
    // header and is read as an entry line.
    if (t.size() < 2 || t.b[0] != '[') return false;
    const char* close = static_cast<const char*>(memchr(t.b, ']', t.size()));
    if (!close) return false;
    *name = Trim(Range{t.b + 1, close});
    return true;
}

// "key=value" -> key and value (trimmed).
bool KeyValue(Range line, Range* key, Range* value) {
    // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c"; a line without "=" is
    // neither header nor entry and is skipped.
    const char* eq = static_cast<const char*>(memchr(line.b, '=', line.size()));
    if (!eq) return false;
    *key = Trim(Range{line.b, eq});
    *value = Trim(Range{eq + 1, line.e});
    return true;
}

// Every header switches `in` on for a matching name and off for any other, so repeated sections
// with the name are all searched and the first matching key in file order wins; entries before the
// first header never match.
bool Lookup(const IniText& ini, const char* section, const char* key, Range* value) {
    if (!ini.present) return false;
    const char* at = ini.text.data();
    const char* end = at + ini.text.size();
    bool in = false;
    Range line, name, k, v;
    while (NextLine(&at, end, &line)) {
        if (SectionName(line, &name)) {
            in = SameName(name, section);
            continue;
        }
        if (in && KeyValue(line, &k, &v) && SameName(k, key)) {
            // One pair of matching quotes is stripped after trimming: "\"a b\"" gives "a b", while
            // "\"a'" and a lone "\"" stay as they are.
            if (v.size() >= 2 && ((v.b[0] == '"' && v.e[-1] == '"') ||
                                  (v.b[0] == '\'' && v.e[-1] == '\''))) {
                ++v.b;
                --v.e;
            }
            *value = v;
            return true;
        }
    }
    return false;
}

size_t CopyOut(Range v, char* out, size_t size) {
    // Needs size >= 1, which the callers check; e.g. a 10-byte value with size 4 copies 3 bytes
    // plus a terminator and returns 3.
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.b, n);
    out[n] = '\0';
    return n;
}

}  // namespace

bool IniLoad(const char* path, IniText* ini) {
    ini->text.clear();
    ini->present = ReadAll(path, &ini->text);
    // An open that fails leaves nothing behind, so `text` is empty whenever `present` is false.
    if (!ini->present) ini->text.clear();
    return ini->present;
}

size_t IniGetString(const IniText& ini, const char* section, const char* key, const char* def,
                    char* out, size_t size) {
    // With no room even for the terminator, nothing is written and 0 is returned.
    if (!out || size == 0) return 0;
    Range v;
    if (!Lookup(ini, section, key, &v)) {
        // A null default reads as empty; the default is trimmed like a file value, but its quotes
        // are kept.
        const char* d = def ? def : "";
        v = Trim(Range{d, d + strlen(d)});
    }
    return CopyOut(v, out, size);
}

int IniGetInt(const IniText& ini, const char* section, const char* key, int def) {
    Range v;
    if (!Lookup(ini, section, key, &v)) return def;
    // The value may hold NUL bytes of the file: the number ends at the first.
    const std::string text(v.b, v.size());
    // strtol accepts leading blanks and a sign; a key that is found with an empty or non-numeric
    // value yields 0, not `def`.
    return (int)strtol(text.c_str(), nullptr, 10);
}

size_t IniGetString(const char* section, const char* key, const char* def, char* out,
                    size_t size, const char* path) {
    if (!out || size == 0) return 0;
    IniText ini;
    // The load result is not needed: a missing file leaves `present` false, and the lookup then
    // falls back to `def`.
    IniLoad(path, &ini);
    return IniGetString(ini, section, key, def, out, size);
}

int IniGetInt(const char* section, const char* key, int def, const char* path) {
    IniText ini;
    IniLoad(path, &ini);
    return IniGetInt(ini, section, key, def);
}

bool IniWriteString(const char* section, const char* key, const char* value, const char* path) {
    IniText ini;
    IniLoad(path, &ini);
    // These are Ranges into ini.text, which stays alive and unchanged until `out` is built.
    std::vector<Range> lines;
    {
        const char* at = ini.text.data();
        const char* end = at + ini.text.size();
        Range line;
        while (NextLine(&at, end, &line)) lines.push_back(line);
    }
    std::string entry = std::string(key) + "=" + (value ? value : "");
    // The line the entry replaces, or the line it goes after.
    long sectionAt = -1, lastInSection = -1, replace = -1;
    // Only the first section with the name is searched, since the loop ends at the next header.
    // lastInSection is the last non-blank line of that section, so a new entry goes before any
    // blank lines that separate sections. Example: the lines "[a]","x=1","","[b]" with key y give
    // sectionAt 0 and lastInSection 1, so y goes right after x=1.
    for (size_t i = 0; i < lines.size(); ++i) {
        Range name, k, v;
        if (SectionName(lines[i], &name)) {
            if (sectionAt >= 0) break;  // left our section
            if (SameName(name, section)) sectionAt = lastInSection = (long)i;
            continue;
        }
        if (sectionAt < 0) continue;
        if (KeyValue(lines[i], &k, &v) && SameName(k, key)) {
            replace = (long)i;
            break;
        }
        if (!Trim(lines[i]).empty()) lastInSection = (long)i;
    }

    std::string out;
    out.reserve(ini.text.size() + entry.size() + strlen(section) + 8);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Every line, replaced or kept, is written with a CRLF end whatever the file used, so a
        // last line without an end gains one.
        if ((long)i == replace) out += entry;
        else out.append(lines[i].b, lines[i].size());
        out += "\r\n";
        if (replace < 0 && sectionAt >= 0 && (long)i == lastInSection) {
            out += entry;
            out += "\r\n";
        }
    }
    if (replace < 0 && sectionAt < 0) {
        // A missing section goes at the end, after one blank line unless the file is empty or
        // already ends in a blank line.
        if (!lines.empty() && !Trim(lines.back()).empty()) out += "\r\n";
        out += "[";
        out += section;
        out += "]\r\n";
        out += entry;
        out += "\r\n";
    }
    // Truncates and rewrites the whole file; success needs every byte written and the close to
    // succeed.
    FILE* f = plat::OpenFile(path, "wb");
    if (!f) return false;
    const bool written = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && written;
}
