// A path typed on the console as the engine takes it.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "platform/platform.h"

// The path is already Shift-JIS: without quotes, "~/" expanded, absolute,
// with "\" between the folders.
std::string CliEnginePath(std::string path) {
    if (path.size() >= 2 && (path[0] == '"' || path[0] == '\'') && path.back() == path[0])
        path = path.substr(1, path.size() - 2);
    if (path.compare(0, 2, "~/") == 0 && std::getenv("HOME"))
        path = plat::Utf8ToSjis(std::getenv("HOME")) + path.substr(1);
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = plat::Utf8ToSjis(cwd) + "/" + path;
    }
    // "/" is never a trail byte of a double-byte character.
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
