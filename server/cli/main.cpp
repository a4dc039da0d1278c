// quorvin-server: the rendezvous server without windows. It serves in the
// foreground, logs registrations, removals and relays as UTF-8 lines on
// standard output, reports errors on standard error, and stops on SIGTERM or
// SIGINT, writing its configuration file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/ini.h"
#include "common/numtext.h"
#include "platform/platform.h"
#include "quorvin_version.h"
#include "server/server.h"

namespace {

// The INI section that holds ServerIp, ServerPort and AutoStartup in the configuration file.
const char kSection[] = "Option";
const char kDefaultConfig[] = "./quorvinServer.ini";

// The self-pipe: OnSignal writes to the write end and the loop watches the read end. Both ends
// stay -1 until CatchSignals creates the pipe, and OnSignal writes only once the write end is
// valid.
int g_signalPipe[2] = {-1, -1};
// Points at the server only between its setup in main and shutdown. Outside that window the socket
// and timer callbacks do nothing, and the view's counts print zero.
RendezvousServer* g_server = nullptr;

// Network text as one safe UTF-8 log item: control bytes become "?".
std::string Clean(const char* sjis) {
    // A null text is logged as empty. Bytes below 0x20 and DEL are replaced before the conversion,
    // so a received field cannot split or forge a log line.
    std::string s(sjis ? sjis : "");
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return plat::SjisToUtf8(s);
}

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...) {
    char when[32];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // The timestamp is local time and takes 19 characters, well inside the 32-byte buffer.
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than 1023 bytes is cut by vsnprintf instead of overflowing the buffer.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    printf("%s %s\n", when, line);
    // Flushed after each line so a pipe or log file sees every event at once, even when standard
    // output is fully buffered.
    fflush(stdout);
}

// Sends messages to standard error and events to the standard output log. The counts are read from
// the registry after the event, so a registration's count already includes the new entry.
class DaemonView : public ServerView {
public:
    void Msg(const char* text, const char* title) override {
        std::string t = plat::SjisToUtf8(title ? title : "");
        std::string m = plat::SjisToUtf8(text ? text : "");
        // Line breaks and tabs become spaces, so each message stays on one line of standard error.
        for (char& c : m)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        fprintf(stderr, "[%s] %s\n", t.c_str(), m.c_str());
        fflush(stderr);
    }
    void Registered(const ServerEntry& e) override {
        Log("registered %s:%s trip=%s name=%s tcp=%s (%zu registered)", e.ip, e.port,
            Clean(e.trip).c_str(), Clean(e.name).c_str(), Clean(e.tcpPort).c_str(),
            g_server ? g_server->registry().Count() : (size_t)0);
    }
    void Removed(const ServerEntry& e) override {
        Log("removed %s:%s trip=%s name=%s (no answer to the probe)", e.ip, e.port,
            Clean(e.trip).c_str(), Clean(e.name).c_str());
    }
    void Relayed(const DgAnnounce& a, const char* fromIp, const char* fromPort,
                 size_t recipients) override {
        Log("relayed presence from %s:%s trip=%s name=%s tcp=%s claimed=%s to %zu clients",
            fromIp, fromPort, Clean(a.trip).c_str(), Clean(a.name).c_str(),
            Clean(a.tcpPort).c_str(), Clean(a.addr).c_str(), recipients);
    }
    void Swept(size_t probed, size_t removed) override {
        Log("probe round: %zu probed, %zu removed, %zu registered", probed, removed,
            g_server ? g_server->registry().Count() : (size_t)0);
    }
};

void OnSocket(int channel, plat::Socket s, int event, int error) {
    if (g_server) g_server->OnSocketEvent(channel, s, event, error);
}

void OnTimer(int id) {
    if (g_server) g_server->OnTimer(id);
}

// Does only async-signal-safe work: one byte into the nonblocking pipe. errno is saved and
// restored so the interrupted code sees it unchanged. If the pipe is full the byte is lost, while
// the bytes already there still wake the loop.
void OnSignal(int) {
    int saved = errno;
    char c = 1;
    if (g_signalPipe[1] >= 0) (void)!write(g_signalPipe[1], &c, 1);
    errno = saved;
}

void Usage(FILE* to) {
    fprintf(to,
            "usage: quorvin-server [options]\n"
            "  -a, --address IP     address to bind (default: ServerIp of the configuration,\n"
            "                       0.0.0.0 = every address)\n"
            "  -p, --port N         UDP port (default: ServerPort, 58215)\n"
            "  -c, --config FILE    configuration file (default: ./quorvinServer.ini)\n"
            "      --probe-interval SECONDS\n"
            "                       time between keep-alive probes (default: 1800)\n"
            "  -h, --help           this text\n"
            "      --version        the version number\n");
}

// The command line.
struct Options {
    // The address and port stay null unless given, which tells main to use the configuration's
    // values.
    std::string config = kDefaultConfig;
    const char* address = nullptr;
    const char* port = nullptr;
    unsigned long probeMs = kServerProbeMs;
};

// Reads the command line into `o`. -1 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value, and exits with code 2 when the option is
        // the last argument.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "quorvin-server: %s needs a value\n", what);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "-a" || a == "--address") o->address = value("--address");
        else if (a == "-p" || a == "--port") o->port = value("--port");
        else if (a == "-c" || a == "--config") o->config = value("--config");
        else if (a == "--probe-interval") {
            const char* v = value("--probe-interval");
            char* end = nullptr;
            double secs = strtod(v, &end);
            // The whole text must be a number, since end must reach the terminator. The negated
            // comparison also rejects NaN, and an empty text parses as 0 and fails. Accepted
            // values run from 0.05 s to 24 days, which is 2,073,600,000 ms and fits in 32 bits.
            if (*end || !(secs >= 0.05) || secs > 86400.0 * 24) {
                fprintf(stderr, "quorvin-server: bad probe interval: %s\n", v);
                return 2;
            }
            // Truncated to whole milliseconds: "2.5" gives 2500 and "0.0505" gives 50.
            o->probeMs = (unsigned long)(secs * 1000.0);
        } else if (a == "--version") {
            // --version and --help end the parsing at once, so any arguments after them are not
            // checked.
            printf("quorvin-server %s\n", QUORVIN_VERSION);
            return 0;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "quorvin-server: unknown option: %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // -1 means every argument was accepted and the program goes on.
    return -1;
}

// The configuration file: its values are what is written back at the end;
// the options only apply to this run.
struct Config {
    std::string file;  // its path (Shift-JIS)
    // Fixed buffers filled by IniGetString, which cuts longer values to their size.
    char ip[64], portText[16], autoStart[16];
    ServerLimits limits;
};

// Reads the configuration, after making its file the server's alone, like
// anything else it writes. False (told) when a limit is out of its range.
bool ReadConfig(const std::string& path, Config* c) {
    plat::PrivateFileMode();
    c->file = plat::Utf8ToSjis(path);
    const char* cfg = c->file.c_str();
    // A file that exists but cannot be made private is only reported; reading goes on.
    if (plat::FileExists(cfg) && !plat::MakePrivate(cfg))
        fprintf(stderr, "quorvin-server: cannot make %s private: %s\n", path.c_str(), strerror(errno));
    // These defaults apply when a key is missing or the file does not exist.
    IniGetString(kSection, "ServerIp", "0.0.0.0", c->ip, sizeof c->ip, cfg);
    IniGetString(kSection, "ServerPort", "58215", c->portText, sizeof c->portText, cfg);
    IniGetString(kSection, "AutoStartup", "false", c->autoStart, sizeof c->autoStart, cfg);
    // What one source address may ask: list answers (a bucket of ListBurst,
    // one more every ListIntervalMs) and registered clients.
    const char* badKey = nullptr;
    // The current values in c->limits serve as the defaults for missing keys. On a bad value,
    // badKey names the first key that was out of range.
    if (!ReadServerLimits(cfg, &c->limits, &badKey)) {
        fprintf(stderr, "quorvin-server: %s in %s must be a number in its range (README)\n", badKey,
                path.c_str());
        return false;
    }
    return true;
}

// Writes back the file's own values, never the command-line overrides. AutoStartup is written as
// "true" or "false" only. The && chain stops at the first write that fails.
bool WriteConfig(const Config& c) {
    const char* cfg = c.file.c_str();
    return IniWriteString(kSection, "ServerIp", c.ip, cfg) &&
           IniWriteString(kSection, "ServerPort", c.portText, cfg) &&
           IniWriteString(kSection, "AutoStartup", strcmp(c.autoStart, "true") == 0 ? "true" : "false", cfg) &&
           WriteServerLimits(cfg, c.limits);
}

// SIGTERM and SIGINT write to the signal pipe, which the loop watches.
bool CatchSignals() {
    if (pipe(g_signalPipe) != 0) {
        perror("quorvin-server: pipe");
        return false;
    }
    // Close-on-exec keeps child processes from inheriting the pipe.
    for (int fd : g_signalPipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Nonblocking, so the handler never blocks on a full pipe and the reader can drain until the
    // pipe is empty.
    for (int fd : g_signalPipe) fcntl(fd, F_SETFL, O_NONBLOCK);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // sa_flags stays zero, so no SA_RESTART is set.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// A signal ends the loop.
void OnSignalPipe() {
    char buf[16];
    // Drains every pending byte, so one wake-up handles several signals. read returns -1 once the
    // pipe is empty.
    while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    plat::Quit(0);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    int rc = ParseOptions(argc, argv, &opt);
    if (rc >= 0) return rc;
    Config conf;
    if (!ReadConfig(opt.config, &conf)) return 2;

    // The command line wins over the configuration. ServerBindAddress maps null, or the
    // configuration's any-address text, to 0.0.0.0.
    std::string bindIp = ServerBindAddress(opt.address ? opt.address : conf.ip);
    // The port as the configuration or the command line gives it: 1..65535.
    unsigned port = numtext::Port(opt.port ? opt.port : conf.portText);
    // Zero means numtext::Port rejected the text. This is reported before any socket exists, and
    // the program exits with 1.
    if (port == 0) {
        DaemonView v;
        v.Msg("ポート番号が不正です。", "確認");
        return 1;
    }
    // Signals are caught before the loop starts, so SIGTERM or SIGINT always ends it through the
    // pipe.
    if (!CatchSignals()) return 1;
    if (!plat::NetStartup()) {
        fprintf(stderr, "[エラー発生] WSAStartup()が失敗しました。\n");
        return 1;
    }
    DaemonView view;
    // The view is declared before the server, so it outlives the server's destructor.
    RendezvousServer server(&view);
    server.SetLimits(conf.limits);
    // Set before the handlers are installed and before Start, so every callback reaches the
    // server.
    g_server = &server;
    plat::SetSocketEventHandler(OnSocket);
    plat::SetTimerHandler(OnTimer);
    plat::WatchInput(g_signalPipe[0], OnSignalPipe);

    // Start has already reported the reason through the view.
    if (!server.Start(bindIp.c_str(), port)) {
        g_server = nullptr;
        plat::NetCleanup();
        return 1;
    }
    // The probe timer starts only after the socket is open. The interval is passed as unsigned
    // milliseconds.
    plat::StartTimer(kServerTimerId, (unsigned)opt.probeMs);
    // Whole seconds only: an interval of 2500 ms is logged as 2 s.
    Log("serving on %s:%u (probe every %lu s, configuration %s; per address: one list answer "
        "every %u ms, burst %u, at most %u clients; receive buffer %d bytes)",
        bindIp.c_str(), port, opt.probeMs / 1000, opt.config.c_str(), conf.limits.listIntervalMs,
        conf.limits.listBurst, conf.limits.maxClientsPerAddress, server.RecvBufferBytes());

    rc = plat::RunLoop();

    // The timer and the pipe watch are removed before Stop, so no callback reaches a closed
    // server. The configuration is written even when closing the socket failed.
    plat::StopTimer(kServerTimerId);
    plat::WatchInput(g_signalPipe[0], nullptr);
    bool closed = server.Stop();
    bool written = WriteConfig(conf);
    if (!written) fprintf(stderr, "quorvin-server: cannot write %s\n", opt.config.c_str());
    Log("stopped (%zu registered; %zu list requests over the limit dropped, %zu registrations "
        "refused)",
        server.registry().Count(), server.ListsDropped(), server.RegistrationsRefused());
    // Cleared before the entries are freed, so nothing reached through g_server reads freed
    // entries.
    g_server = nullptr;
    server.registry().Clear();
    plat::NetCleanup();
    // Exits with 0 only when the loop ended with 0, the socket closed and the configuration was
    // written.
    return (rc == 0 && closed && written) ? 0 : 1;
}
