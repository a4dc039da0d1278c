// The configuration file "quorvin.ini" in the data directory: read once at
// start-up into g_my, written once at shutdown.
#include "app/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/global.h"
#include "base/prefs.h"
#include "common/ini.h"
#include "identity/tripkey.h"

namespace {

const char kMyData[] = "MyData";
const char kOption[] = "Option";

std::string IniPath() { return std::string(g_my.cDataDir) + "\\quorvin.ini"; }

// A flag: true exactly when the value is "true".
bool ReadFlag(const char* key, const char* path, const char* def = "false") {
    char buf[12];
    IniGetString(kOption, key, def, buf, sizeof buf, path);
    return strncmp(buf, "true", 11) == 0;
}

// The transparency levels as the file names them: "HIDE_LEVEL_1" ... "_4";
// anything else is level 4 (opaque).
int ReadLevel(const char* key, const char* path) {
    char buf[20];
    IniGetString(kOption, key, "HIDE_LEVEL_4", buf, sizeof buf, path);
    static const char* const kNames[] = {"HIDE_LEVEL_1", "HIDE_LEVEL_2", "HIDE_LEVEL_3"};
    for (int i = 0; i < 3; ++i)
        if (strcmp(buf, kNames[i]) == 0) return i + 1;
    return 4;
}

void WriteLevel(const char* key, int level, const char* path) {
    char buf[20];
    snprintf(buf, sizeof buf, "HIDE_LEVEL_%d", level >= 1 && level <= 4 ? level : 4);
    IniWriteString(kOption, key, buf, path);
}

void WriteInt(const char* key, int value, const char* path) {
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    IniWriteString(kOption, key, buf, path);
}

void ReadText(const char* section, const char* key, const char* def, char* out, size_t readSize,
              size_t outSize, const char* path) {
    IniGetString(section, key, def, out, readSize < outSize ? readSize : outSize, path);
}

const char* Word(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string ConfigPath() { return IniPath(); }

void ReadConfig() {
    const std::string pathS = IniPath();
    const char* path = pathS.c_str();

    ReadText(kMyData, "Name", "YourName", g_my.name, 32, sizeof g_my.name, path);
    g_my.savePass = ReadFlag("SavePass", path, "true");
    g_my.saveName = ReadFlag("SaveName", path, "true");
    g_my.nameColor[0] = IniGetInt(kOption, "R", 0, path);
    g_my.nameColor[1] = IniGetInt(kOption, "G", 128, path);
    g_my.nameColor[2] = IniGetInt(kOption, "B", 255, path);

    // The front-end's window settings.
    WindowPrefs& w = g_windowPrefs;
    w.hideTripPass = ReadFlag("HideTripPass", path, "true");
    w.topWindow = ReadFlag("TopWindow", path);
    w.chatTopWindow = ReadFlag("ChatTopWindow", path);
    w.windowHideLevel = ReadLevel("WindowHideLevel", path);
    w.windowCHideLevel = ReadLevel("WindowCHideLevel", path);
    w.mainRect[RECT_TOP] = IniGetInt(kOption, "MainDlgRectTop", 50, path);
    w.mainRect[RECT_LEFT] = IniGetInt(kOption, "MainDlgRectLeft", 50, path);
    w.mainRect[RECT_RIGHT] = IniGetInt(kOption, "MainDlgRectRight", 302, path);
    w.mainRect[RECT_BOTTOM] = IniGetInt(kOption, "MainDlgRectBottom", 387, path);

    // Network settings: the running copy, then the saved copy.
    ReadText(kOption, "IP", "0", g_my.ip, 41, sizeof g_my.ip, path);
    ReadText(kOption, "IP", "0", g_my.savedIp, 41, sizeof g_my.savedIp, path);
    ReadText(kOption, "TCP_Port", "58213", g_my.tcpPort, 10, sizeof g_my.tcpPort, path);
    ReadText(kOption, "TCP_Port", "58213", g_my.savedTcpPort, 10, sizeof g_my.savedTcpPort, path);
    ReadText(kOption, "TCP_PortFile", "58214", g_my.tcpPortFile, 10, sizeof g_my.tcpPortFile, path);
    ReadText(kOption, "TCP_PortFile", "58214", g_my.savedTcpPortFile, 10,
             sizeof g_my.savedTcpPortFile, path);
    ReadText(kOption, "ServerIp", "0.0.0.0", g_my.serverIp, 41, sizeof g_my.serverIp, path);
    ReadText(kOption, "ServerIp", "0.0.0.0", g_my.savedServerIp, 41, sizeof g_my.savedServerIp,
             path);
    ReadText(kOption, "ServerPort", "0", g_my.serverPort, 10, sizeof g_my.serverPort, path);
    ReadText(kOption, "ServerPort", "0", g_my.savedServerPort, 10, sizeof g_my.savedServerPort,
             path);

    g_my.fileEncrypt = ReadFlag("FileEncrypt", path);
    g_my.fileRejume = ReadFlag("FileRejume", path);
    g_my.autoEntry = ReadFlag("AutoEntry", path);

    if (ReadFlag("EncryptFlag", path)) {
        g_my.tripPass[0] = '\0';
        LoadTripKey();  // a missing or unreadable file leaves the key empty
        g_my.encryptFlag = true;
    } else {
        ReadText(kMyData, "TripPass", "", g_my.tripPass, 18, sizeof g_my.tripPass, path);
        g_my.encryptFlag = false;
    }
}

void WriteConfig() {
    const std::string pathS = IniPath();
    const char* path = pathS.c_str();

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

    IniWriteString(kOption, "IP", g_my.savedIp, path);
    IniWriteString(kOption, "TCP_Port", g_my.savedTcpPort, path);
    IniWriteString(kOption, "TCP_PortFile", g_my.savedTcpPortFile, path);
    IniWriteString(kOption, "ServerIp", g_my.savedServerIp, path);
    IniWriteString(kOption, "ServerPort", g_my.savedServerPort, path);

    IniWriteString(kOption, "FileEncrypt", Word(g_my.fileEncrypt), path);
    IniWriteString(kOption, "FileRejume", Word(g_my.fileRejume), path);
    IniWriteString(kOption, "AutoEntry", Word(g_my.autoEntry), path);

    SaveTripKey();
    IniWriteString(kMyData, "TripPass", "", path);
    IniWriteString(kOption, "EncryptFlag", "true", path);
}
