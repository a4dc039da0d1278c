// The configuration file "quorvin.ini" in the data directory: read once at
// start-up into g_my, written once at shutdown.
#include "app/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/history.h"
#include "base/myrecord.h"
#include "base/prefs.h"
#include "common/ini.h"
#include "identity/tripkey.h"

namespace {

// The section that holds the name and the plain-text trip key; every other key lives under
// kOption.
const char kMyData[] = "MyData";
const char kOption[] = "Option";

std::string IniPath() { return std::string(g_my.cDataDir) + "\\quorvin.ini"; }

// A flag: true exactly when the value is "true".
bool ReadFlag(const IniText& ini, const char* key, const char* def = "false") {
    char buf[12];
    IniGetString(ini, kOption, key, def, buf, sizeof buf);
    return strncmp(buf, "true", 11) == 0;
}

// The transparency levels as the file names them: "HIDE_LEVEL_1" ... "_4";
// anything else is level 4 (opaque).
int ReadLevel(const IniText& ini, const char* key) {
    char buf[20];
    // A value longer than 19 characters is truncated, so it matches no name and reads as level 4.
    IniGetString(ini, kOption, key, "HIDE_LEVEL_4", buf, sizeof buf);
    static const char* const kNames[] = {"HIDE_LEVEL_1", "HIDE_LEVEL_2", "HIDE_LEVEL_3"};
    // The name's index plus one is the level: "HIDE_LEVEL_2" sits at index 1 and gives 2.
    for (int i = 0; i < 3; ++i)
        if (strcmp(buf, kNames[i]) == 0) return i + 1;
    return 4;
}

void WriteLevel(const char* key, int level, const char* path) {
    char buf[20];
    // A level outside 1..4 is written as "HIDE_LEVEL_4", e.g. 0 or 7. That is also what ReadLevel
    // returns for an unknown name.
    snprintf(buf, sizeof buf, "HIDE_LEVEL_%d", level >= 1 && level <= 4 ? level : 4);
    IniWriteString(kOption, key, buf, path);
}

void WriteInt(const char* key, int value, const char* path) {
    char buf[16];
    // Sixteen bytes hold any 32-bit int with its sign and terminator.
    snprintf(buf, sizeof buf, "%d", value);
    IniWriteString(kOption, key, buf, path);
}

void ReadText(const IniText& ini, const char* section, const char* key, const char* def, char* out,
              size_t readSize, size_t outSize) {
    // The read limit is the smaller of the two sizes, so a caller's readSize can never exceed the
    // destination. For Name, 32 is used only if g_my.name is at least that large.
    IniGetString(ini, section, key, def, out, readSize < outSize ? readSize : outSize);
}

const char* Word(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string ConfigPath() { return IniPath(); }

void ReadConfig() {
    // The file is read once; a missing file gives every default.
    IniText ini;
    IniLoad(IniPath().c_str(), &ini);

    ReadText(ini, kMyData, "Name", "YourName", g_my.name, 32, sizeof g_my.name);
    g_my.savePass = ReadFlag(ini, "SavePass", "true");
    g_my.saveName = ReadFlag(ini, "SaveName", "true");
    // A missing colour gives R=0, G=128, B=255.
    g_my.nameColor[0] = IniGetInt(ini, kOption, "R", 0);
    g_my.nameColor[1] = IniGetInt(ini, kOption, "G", 128);
    g_my.nameColor[2] = IniGetInt(ini, kOption, "B", 255);

    // The front-end's window settings.
    WindowPrefs& w = g_windowPrefs;
    w.hideTripPass = ReadFlag(ini, "HideTripPass", "true");
    w.topWindow = ReadFlag(ini, "TopWindow");
    w.chatTopWindow = ReadFlag(ini, "ChatTopWindow");
    w.windowHideLevel = ReadLevel(ini, "WindowHideLevel");
    w.windowCHideLevel = ReadLevel(ini, "WindowCHideLevel");
    w.mainRect[RECT_TOP] = IniGetInt(ini, kOption, "MainDlgRectTop", 50);
    w.mainRect[RECT_LEFT] = IniGetInt(ini, kOption, "MainDlgRectLeft", 50);
    w.mainRect[RECT_RIGHT] = IniGetInt(ini, kOption, "MainDlgRectRight", 302);
    w.mainRect[RECT_BOTTOM] = IniGetInt(ini, kOption, "MainDlgRectBottom", 387);

    // Network settings: the running copy, then the saved copy.
    ReadText(ini, kOption, "IP", "0", g_my.ip, 41, sizeof g_my.ip);
    // The running and saved copies come from the same key, so they start equal. WriteConfig stores
    // only the saved copies, so a change to the running copy alone does not reach the file.
    ReadText(ini, kOption, "IP", "0", g_my.savedIp, 41, sizeof g_my.savedIp);
    ReadText(ini, kOption, "TCP_Port", "58213", g_my.tcpPort, 10, sizeof g_my.tcpPort);
    ReadText(ini, kOption, "TCP_Port", "58213", g_my.savedTcpPort, 10, sizeof g_my.savedTcpPort);
    ReadText(ini, kOption, "TCP_PortFile", "58214", g_my.tcpPortFile, 10, sizeof g_my.tcpPortFile);
    ReadText(ini, kOption, "TCP_PortFile", "58214", g_my.savedTcpPortFile, 10,
             sizeof g_my.savedTcpPortFile);
    ReadText(ini, kOption, "ServerIp", "0.0.0.0", g_my.serverIp, 41, sizeof g_my.serverIp);
    ReadText(ini, kOption, "ServerIp", "0.0.0.0", g_my.savedServerIp, 41, sizeof g_my.savedServerIp);
    ReadText(ini, kOption, "ServerPort", "0", g_my.serverPort, 10, sizeof g_my.serverPort);
    ReadText(ini, kOption, "ServerPort", "0", g_my.savedServerPort, 10, sizeof g_my.savedServerPort);

    // Both copies of the flag get the same value from one read.
    g_my.portMapping = g_my.savedPortMapping = ReadFlag(ini, "PortMapping", "true");

    g_my.fileEncrypt = ReadFlag(ini, "FileEncrypt");
    g_my.fileRejume = ReadFlag(ini, "FileRejume");
    g_my.autoResume = ReadFlag(ini, "AutoResume", "true");
    g_my.autoEntry = ReadFlag(ini, "AutoEntry");
    SetHistoryOn(ReadFlag(ini, "ChatLog", "true"));
    // Default 365. AppStart passes this number to PruneHistory right after ReadConfig.
    g_my.chatLogDays = IniGetInt(ini, kOption, "ChatLogDays", 365);

    if (ReadFlag(ini, "EncryptFlag")) {
        // Emptied first, so when the flag is set the key can come only from the trip-key file,
        // never from an older plain TripPass.
        g_my.tripPass[0] = '\0';
        LoadTripKey();  // a missing or unreadable file leaves the key empty
        g_my.encryptFlag = true;
    } else {
        // Only without the flag is the plain-text TripPass read, limited by the smaller of 18 and
        // the field's size.
        ReadText(ini, kMyData, "TripPass", "", g_my.tripPass, 18, sizeof g_my.tripPass);
        g_my.encryptFlag = false;
    }
}

void WriteConfig() {
    const std::string pathS = IniPath();
    const char* path = pathS.c_str();

    // With saveName off, an empty name is stored in place of the current one.
    IniWriteString(kMyData, "Name", g_my.saveName ? g_my.name : "", path);
    // The trip key never goes into the file in plain text: it is kept in the
    // encrypted trip-key file below.
    IniWriteString(kMyData, "TripPass", "", path);
    const WindowPrefs& w = g_windowPrefs;
    IniWriteString(kOption, "HideTripPass", Word(w.hideTripPass), path);
    IniWriteString(kOption, "SavePass", Word(g_my.savePass), path);
    IniWriteString(kOption, "SaveName", Word(g_my.saveName), path);

    static const char* const kColourKeys[3] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        // Three digits plus the terminator; snprintf truncates a longer number rather than
        // overrunning.
        char num[4];
        snprintf(num, sizeof num, "%d", (int)g_my.nameColor[i]);
        IniWriteString(kOption, kColourKeys[i], num, path);
    }

    IniWriteString(kOption, "TopWindow", Word(w.topWindow), path);
    IniWriteString(kOption, "ChatTopWindow", Word(w.chatTopWindow), path);
    WriteLevel("WindowHideLevel", w.windowHideLevel, path);
    WriteLevel("WindowCHideLevel", w.windowCHideLevel, path);
    WriteInt("MainDlgRectTop", w.mainRect[RECT_TOP], path);
    WriteInt("MainDlgRectLeft", w.mainRect[RECT_LEFT], path);
    WriteInt("MainDlgRectRight", w.mainRect[RECT_RIGHT], path);
    WriteInt("MainDlgRectBottom", w.mainRect[RECT_BOTTOM], path);

    // The saved copies are written, not the running ones, so settings used only for this session
    // are dropped.
    IniWriteString(kOption, "IP", g_my.savedIp, path);
    IniWriteString(kOption, "TCP_Port", g_my.savedTcpPort, path);
    IniWriteString(kOption, "TCP_PortFile", g_my.savedTcpPortFile, path);
    IniWriteString(kOption, "ServerIp", g_my.savedServerIp, path);
    IniWriteString(kOption, "ServerPort", g_my.savedServerPort, path);
    IniWriteString(kOption, "PortMapping", Word(g_my.savedPortMapping), path);

    IniWriteString(kOption, "FileEncrypt", Word(g_my.fileEncrypt), path);
    IniWriteString(kOption, "FileRejume", Word(g_my.fileRejume), path);
    IniWriteString(kOption, "AutoResume", Word(g_my.autoResume), path);
    IniWriteString(kOption, "AutoEntry", Word(g_my.autoEntry), path);
    IniWriteString(kOption, "ChatLog", Word(g_my.chatLog), path);
    WriteInt("ChatLogDays", g_my.chatLogDays, path);

    // EncryptFlag is written "true" on every save. The next ReadConfig therefore always takes the
    // LoadTripKey branch and ignores TripPass.
    SaveTripKey();
    IniWriteString(kMyData, "TripPass", "", path);
    IniWriteString(kOption, "EncryptFlag", "true", path);
}
