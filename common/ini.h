// A small INI reader and writer with the behaviour of the Windows
// private-profile functions: sections and keys match without regard to case,
// values are trimmed of blanks and of one pair of enclosing quotes, reads are
// cut to the buffer size, a write replaces the key in place or appends it to
// its section (the section is added at the end when missing).
#pragma once

#include <cstddef>
#include <string>

// Copies the value (or `def` when the file, section or key is missing) into
// `out`, at most size-1 bytes. Returns the number of bytes copied.
size_t IniGetString(const char* section, const char* key, const char* def, char* out,
                    size_t size, const char* path);
// The value as a decimal integer (leading digits, optional sign); `def` when missing.
int IniGetInt(const char* section, const char* key, int def, const char* path);
// Writes `value` under `section`/`key`. False when the file cannot be written.
bool IniWriteString(const char* section, const char* key, const char* value, const char* path);

// A file read once for many look-ups (a whole configuration at start-up): the
// reads below answer exactly as the ones above would for the file as it was
// when it was loaded.
struct IniText {
    std::string text;      // the file's bytes
    bool present = false;  // false: the file could not be read (every key missing)
};
// Reads the file `path` into `ini`. False (and `ini` empty) when it cannot be read.
bool IniLoad(const char* path, IniText* ini);
size_t IniGetString(const IniText& ini, const char* section, const char* key, const char* def,
                    char* out, size_t size);
int IniGetInt(const IniText& ini, const char* section, const char* key, int def);
