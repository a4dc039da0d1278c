// quorvin-cli: the Quorvin client on a terminal.
//
//   quorvin-cli [--name NAME] [--trip-key-file FILE | --trip-key KEY] [--yes | --no]
//               [--help] [--version]
//
// The data directory is $QUORVIN_DATA_DIR, else ~/Documents/Quorvin. The trip
// key comes from --trip-key-file (its first line; a file other users can
// read is refused), or --trip-key (for tests: other users see it in the
// process list, so it warns), else $QUORVIN_TRIP_KEY, else it is asked on the
// terminal (or read from input after the name). Without --name the name is
// asked too. --yes / --no answer the questions when stdin is not a terminal
// (the default is no).
//
// On a terminal, once entered, input goes through the line editor (editor.cpp)
// and a line that is not a command is said in the current room. With stdin
// not a terminal every line is a command, as scripts expect.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/transfers_cli.h"
#include "platform/platform.h"
#include "quorvin_version.h"
#include "app/app.h"
#include "app/entry.h"
#include "base/prefs.h"


bool PumpInput(void (*onLine)(const std::string&));

namespace {

CliFrontend g_cli;
int g_signalPipe[2] = {-1, -1};

enum EntryStage { ENTRY_NONE, ENTRY_NAME, ENTRY_KEY };
EntryStage g_entryStage = ENTRY_NONE;
std::string g_typedName;

const char kTripKeyEnv[] = "QUORVIN_TRIP_KEY";

const char kUsage[] =
    "usage: quorvin-cli [--name NAME] [--trip-key-file FILE | --trip-key KEY] [--yes | --no]\n"
    "                   [--help] [--version]\n";

void Usage() { fputs(kUsage, stderr); }

void Help() {
    fputs(kUsage, stdout);
    fputs("\n"
          "The Quorvin group chat client on a terminal.\n"
          "\n"
          "  --name NAME           enter with this user name\n"
          "  --trip-key-file FILE  the trip key: the first line of FILE, which only you\n"
          "                        may read (chmod 600)\n"
          "  --trip-key KEY        the trip key on the command line, for tests: every\n"
          "                        user of the machine sees it in the process list\n"
          "  --yes, --no           the answer to questions when standard input is not a\n"
          "                        terminal (default: --no)\n"
          "  --help                print this help and exit\n"
          "  --version             print the version and exit\n"
          "\n"
          "Without a key option the key is taken from $QUORVIN_TRIP_KEY, else asked for;\n"
          "without --name the name is asked for. The data directory is\n"
          "$QUORVIN_DATA_DIR, else Quorvin in the documents folder. On a terminal a\n"
          "line that does not start with / is said in the current room; /help lists\n"
          "the commands. NO_COLOR turns the colours off.\n",
          stdout);
}

void Wipe(std::string* s) {
    if (!s->empty()) memset(&(*s)[0], 0, s->size());
    s->clear();
}

// The first line of `path`, which only its owner may read. False, with the
// reason on stderr, for a missing file, one others can read, or one that is
// not a regular file.
bool ReadTripKeyFile(const char* path, std::string* key) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);  // a FIFO must not block
    if (fd < 0) {
        fprintf(stderr, "quorvin-cli: cannot open the trip-key file %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "quorvin-cli: the trip-key file %s is not a regular file\n", path);
        close(fd);
        return false;
    }
    if (st.st_mode & 077) {
        fprintf(stderr,
                "quorvin-cli: the trip-key file %s is open to other users (mode %03o); "
                "make it private: chmod 600 %s\n",
                path, (unsigned)(st.st_mode & 0777), path);
        close(fd);
        return false;
    }
    std::string text;
    char buf[256];
    ssize_t n;
    while (text.size() < 4096 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    memset(buf, 0, sizeof buf);
    close(fd);
    size_t end = text.find_first_of("\r\n");
    key->assign(text, 0, end == std::string::npos ? text.size() : end);
    Wipe(&text);
    if (key->empty()) {
        fprintf(stderr, "quorvin-cli: the trip-key file %s is empty\n", path);
        return false;
    }
    return true;
}

void SetTripKey(std::string* utf8) {
    g_cliOptions.tripKey = plat::Utf8ToSjis(*utf8);
    g_cliOptions.haveKey = true;
    Wipe(utf8);
}

enum ParseResult { PARSE_RUN, PARSE_BAD, PARSE_DONE };

ParseResult ParseOptions(int argc, char** argv) {
    const char* keyFile = nullptr;
    const char* keyArg = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Help();
            return PARSE_DONE;
        }
        if (a == "--version") {
            fputs("quorvin-cli " QUORVIN_VERSION "\n", stdout);
            return PARSE_DONE;
        }
        if (a == "--name" && i + 1 < argc) {
            g_cliOptions.name = plat::Utf8ToSjis(argv[++i]);
            g_cliOptions.haveName = true;
        } else if (a == "--trip-key" && i + 1 < argc && !keyArg && !keyFile) {
            keyArg = argv[++i];
        } else if (a == "--trip-key-file" && i + 1 < argc && !keyArg && !keyFile) {
            keyFile = argv[++i];
        } else if (a == "--yes") {
            g_cliOptions.answer = QID_YES;
        } else if (a == "--no") {
            g_cliOptions.answer = QID_NO;
        } else {
            return PARSE_BAD;
        }
    }
    // Children never see the key in their environment.
    const char* env = getenv(kTripKeyEnv);
    std::string fromEnv = env ? env : "";
    if (env) unsetenv(kTripKeyEnv);
    std::string key;
    if (keyFile) {
        if (!ReadTripKeyFile(keyFile, &key)) exit(2);
        SetTripKey(&key);
    } else if (keyArg) {
        fputs("quorvin-cli: warning: --trip-key shows the key to every user of this machine "
              "(process list); use --trip-key-file or $QUORVIN_TRIP_KEY\n",
              stderr);
        key = keyArg;
        SetTripKey(&key);
        // Blank it in our own command line for whoever looks later.
        memset(const_cast<char*>(keyArg), 'x', strlen(keyArg));
    } else if (!fromEnv.empty()) {
        SetTripKey(&fromEnv);
    }
    Wipe(&fromEnv);
    return PARSE_RUN;
}

// A byte per signal: 2 for a new terminal size, 1 for the others (they end
// the client).
void OnSignal(int sig) {
    char b = sig == SIGWINCH ? 2 : 1;
    ssize_t r = write(g_signalPipe[1], &b, 1);
    (void)r;
}

void OnSignalPipe() {
    char buf[16];
    ssize_t r = read(g_signalPipe[0], buf, sizeof buf);
    bool end = false, resize = false;
    for (ssize_t i = 0; i < r; ++i) (buf[i] == 2 ? resize : end) = true;
    if (resize) EditorResize();
    if (end) CliExit();
}

void InstallSignals() {
    if (pipe(g_signalPipe) != 0) return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGWINCH, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    plat::WatchInput(g_signalPipe[0], OnSignalPipe);
}

std::string g_savedName;  // the name the entry form was preset with

void AskEntryName() {
    g_entryStage = ENTRY_NAME;
    char name[32], key[18];
    EntryFormPreset(name, key);
    memset(key, 0, sizeof key);
    g_savedName = name;
    if (CliInteractive()) Out(std::string("ユーザー名 [") + name + "]: ");
}

termios g_savedTerm;
bool g_echoOff = false;

// The key is not echoed while "隠す" is on.
void EchoOff() {
    if (!CliInteractive() || !g_windowPrefs.hideTripPass) return;
    if (tcgetattr(0, &g_savedTerm) != 0) return;
    termios t = g_savedTerm;
    t.c_lflag &= ~(tcflag_t)ECHO;
    g_echoOff = tcsetattr(0, TCSANOW, &t) == 0;
}

void EchoOn() {
    if (!g_echoOff) return;
    tcsetattr(0, TCSANOW, &g_savedTerm);
    g_echoOff = false;
    Out("\n");
}

void AskEntryKey() {
    g_entryStage = ENTRY_KEY;
    if (CliInteractive()) Out("トリップキー: ");
    EchoOff();
}

void OnLine(const std::string& line);
void OnInputEnd();

// Once entered, a terminal gets the line editor (both stdin and stdout must
// be one: it draws the input line on stdout).
void StartEditorWhenEntered() {
    if (EditorActive() || !CliInteractive() || !isatty(1)) return;
    if (g_entryStage != ENTRY_NONE || g_cli.EntryWindowVisible()) return;
    EditorStart(OnLine, OnInputEnd);
}

void TryEnter(const std::string& name, const std::string& key) {
    g_entryStage = ENTRY_NONE;
    if (EnterFromForm(name.c_str(), key.c_str())) {
        StartEditorWhenEntered();
        return;
    }
    if (g_cliOptions.haveName && g_cliOptions.haveKey && !CliInteractive()) {
        // Nobody can type another key: like closing the entry window.
        KeepEntryForm(name.c_str(), key.c_str());
        CliExit();
        return;
    }
    AskEntryName();
}

void OnLine(const std::string& line) {
    if (g_entryStage == ENTRY_NAME) {
        g_typedName = line.empty() ? g_savedName : line;
        AskEntryKey();
        return;
    }
    if (g_entryStage == ENTRY_KEY) {
        EchoOn();
        TryEnter(g_typedName, line);
        return;
    }
    if (g_cli.EntryWindowVisible()) {
        // Entering failed and was retried elsewhere: only commands that end
        // the client make sense here.
        if (line == "/quit") CliExit();
        return;
    }
    RunCommandLine(line);
}

void OnInputEnd() {
    // End of input: like closing the entry window, or "終了".
    plat::WatchInput(0, nullptr);
    EchoOn();
    if (g_entryStage == ENTRY_KEY) {
        char name[32], key[18];
        EntryFormPreset(name, key);
        KeepEntryForm(g_typedName.c_str(), key);
        memset(key, 0, sizeof key);
    }
    CliExit();
}

void OnStdin() {
    if (EditorActive()) {
        EditorOnReadable();
        return;
    }
    if (PumpInput(OnLine)) return;
    OnInputEnd();
}

}  // namespace

bool EntryPending() { return g_entryStage != ENTRY_NONE; }

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    switch (ParseOptions(argc, argv)) {
    case PARSE_BAD:
        Usage();
        return 2;
    case PARSE_DONE:
        return 0;
    case PARSE_RUN:
        break;
    }
    bool needShutdown = false;
    if (AppStart(&g_cli, &needShutdown) != 0) {
        if (needShutdown) AppShutdown(0);
        return 0;
    }
    InstallSignals();
    TransfersInit();
    plat::WatchInput(0, OnStdin);
    if (g_cli.EntryWindowVisible()) {
        if (g_cliOptions.haveName && g_cliOptions.haveKey)
            TryEnter(g_cliOptions.name, g_cliOptions.tripKey);
        else
            AskEntryName();
    }
    StartEditorWhenEntered();
    int code = plat::RunLoop();
    LiveClear();
    EditorStop();
    EchoOn();
    return AppShutdown(code);
}
