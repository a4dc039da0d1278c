// The configuration file "quorvin.ini" in the data directory: read once at
// start-up into g_my, written once at shutdown.
#include "shell/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/ini.h"
#include "identity/tripkey.h"
#include "shell/global.h"

namespace {

const char kMyData[] = "MyData";
const char kOption[] = "Option";

// The path is rebuilt from the data directory on every call.
std::string IniPath() { return std::string(g_my.cDataDir) + "\\quorvin.ini"; }

// A flag of the four boolean keys: true exactly when the value is "true".
bool ReadFlag(const char* key, const char* path) {
    char buf[12];
    // A missing key reads as "false", so each flag is off by default.
    IniGetString(kOption, key, "false", buf, sizeof buf, path);
    return strncmp(buf, "true", 11) == 0;
}

void ReadText(const char* section, const char* key, const char* def, char* out, size_t readSize,
              size_t outSize, const char* path) {
    // The smaller of the two sizes is passed as the buffer size, so a read never writes past out;
    // for example readSize 41 with a 16-byte out gives 16.
    IniGetString(section, key, def, out, readSize < outSize ? readSize : outSize, path);
}

const char* Word(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string ConfigPath() { return IniPath(); }

void ReadConfig() {
    const std::string pathS = IniPath();
    const char* path = pathS.c_str();

    ReadText(kMyData, "Name", "YourName", g_my.name, 32, sizeof g_my.name, path);
    ReadText(kOption, "HideTripPass", "true", g_my.hideTripPass, 6, sizeof g_my.hideTripPass, path);
    ReadText(kOption, "SavePass", "true", g_my.savePass, 6, sizeof g_my.savePass, path);
    ReadText(kOption, "SaveName", "true", g_my.saveName, 6, sizeof g_my.saveName, path);
    // The name colour defaults to (0,128,255) when the keys are missing.
    g_my.nameColor[0] = IniGetInt(kOption, "R", 0, path);
    g_my.nameColor[1] = IniGetInt(kOption, "G", 128, path);
    g_my.nameColor[2] = IniGetInt(kOption, "B", 255, path);
    ReadText(kOption, "TopWindow", "false", g_my.topWindow, 6, sizeof g_my.topWindow, path);
    ReadText(kOption, "ChatTopWindow", "false", g_my.chatTopWindow, 6, sizeof g_my.chatTopWindow,
             path);
    ReadText(kOption, "WindowHideLevel", "HIDE_LEVEL_4", g_my.windowHideLevel, 20,
             sizeof g_my.windowHideLevel, path);
    ReadText(kOption, "WindowCHideLevel", "HIDE_LEVEL_4", g_my.windowCHideLevel, 20,
             sizeof g_my.windowCHideLevel, path);
    ReadText(kOption, "MainDlgRectTop", "50", g_my.mainDlgRect[RECT_TOP], 10, 10, path);
    ReadText(kOption, "MainDlgRectLeft", "50", g_my.mainDlgRect[RECT_LEFT], 10, 10, path);
    ReadText(kOption, "MainDlgRectRight", "302", g_my.mainDlgRect[RECT_RIGHT], 10, 10, path);
    ReadText(kOption, "MainDlgRectBottom", "387", g_my.mainDlgRect[RECT_BOTTOM], 10, 10, path);

    // Network settings: the running copy, then the saved copy.
    ReadText(kOption, "IP", "0", g_my.ip, 41, sizeof g_my.ip, path);
    // Each network setting is read twice, so the running copy and the saved copy start out equal;
    // WriteConfig stores only the saved copies.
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

    // With EncryptFlag set, the plain TripPass key is ignored and the key comes only from the
    // trip-key file.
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

    // The name is written only when SaveName is exactly "true"; otherwise an empty name is stored.
    IniWriteString(kMyData, "Name", strcmp(g_my.saveName, "true") == 0 ? g_my.name : "", path);
    // The trip key never goes into the file in plain text: it is kept in the
    // encrypted trip-key file below.
    IniWriteString(kMyData, "TripPass", "", path);
    IniWriteString(kOption, "HideTripPass", g_my.hideTripPass, path);
    IniWriteString(kOption, "SavePass", g_my.savePass, path);
    IniWriteString(kOption, "SaveName", g_my.saveName, path);

    static const char* const kColourKeys[3] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        char num[4];
        // Each colour is written as decimal text; a 4-byte buffer holds up to three digits, as in
        // "255".
        snprintf(num, sizeof num, "%d", (int)g_my.nameColor[i]);
        IniWriteString(kOption, kColourKeys[i], num, path);
    }

    IniWriteString(kOption, "TopWindow", g_my.topWindow, path);
    IniWriteString(kOption, "ChatTopWindow", g_my.chatTopWindow, path);
    IniWriteString(kOption, "WindowHideLevel", g_my.windowHideLevel, path);
    IniWriteString(kOption, "WindowCHideLevel", g_my.windowCHideLevel, path);
    IniWriteString(kOption, "MainDlgRectTop", g_my.mainDlgRect[RECT_TOP], path);
    IniWriteString(kOption, "MainDlgRectLeft", g_my.mainDlgRect[RECT_LEFT], path);
    IniWriteString(kOption, "MainDlgRectRight", g_my.mainDlgRect[RECT_RIGHT], path);
    IniWriteString(kOption, "MainDlgRectBottom", g_my.mainDlgRect[RECT_BOTTOM], path);

    // Only the saved copies are written, so changes made only to the running copies are not kept.
    IniWriteString(kOption, "IP", g_my.savedIp, path);
    IniWriteString(kOption, "TCP_Port", g_my.savedTcpPort, path);
    IniWriteString(kOption, "TCP_PortFile", g_my.savedTcpPortFile, path);
    IniWriteString(kOption, "ServerIp", g_my.savedServerIp, path);
    IniWriteString(kOption, "ServerPort", g_my.savedServerPort, path);

    IniWriteString(kOption, "FileEncrypt", Word(g_my.fileEncrypt), path);
    IniWriteString(kOption, "FileRejume", Word(g_my.fileRejume), path);
    IniWriteString(kOption, "AutoEntry", Word(g_my.autoEntry), path);

    // After the key file is saved, TripPass is cleared again and EncryptFlag is set to "true", so
    // the next ReadConfig takes the key-file branch.
    SaveTripKey();
    IniWriteString(kMyData, "TripPass", "", path);
    IniWriteString(kOption, "EncryptFlag", "true", path);
}
