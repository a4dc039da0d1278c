// SHA-256 of files: the hash that makes a download resumable and lets the
// receiver trust what arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits into
// `out`. 0 on success, -1 when the file cannot be opened or read. `progress`,
// when given, is called now and then with the bytes hashed so far (on the
// calling thread); it returns false to give up (the result is then -1).
int FileHashSHA256(const char* path, std::string* out,
                   const std::function<bool(std::uint64_t)>& progress = nullptr);

// Computes the hash of `path` on a worker thread and hands the result to
// `done` on the main thread: the hash, or an empty text when it failed.
// False when no thread could be started (`done` is then not called).
bool HashFileThread(const std::string& path, std::function<void(const std::string& hash)> done);

// What a front-end may show while a hash worker runs: called on the main
// thread about twice a second with the file, the bytes hashed so far and the
// file's size, and once more with `finished` set when the worker ends (before
// `done`). nullptr (the default) shows nothing.
using HashProgressFn = void (*)(const std::string& path, std::uint64_t hashed, std::uint64_t size,
                                bool finished);
void SetHashProgressHook(HashProgressFn fn);
