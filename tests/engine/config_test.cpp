// The configuration file: defaults, the two copies of the network settings,
// the flags and the trip key kept out of the file.
#include <cstring>
#include <string>

#include "base/prefs.h"
#include "common/ini.h"
#include "app/app.h"
#include "app/config.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

// Get uses "<missing>" as its default, so a key that is absent can be told apart from one that is
// written empty. Put fails the test at once if the write fails.
class ConfigTest : public ShellTest {
protected:
    std::string Get(const char* section, const char* key) {
        char buf[256];
        IniGetString(section, key, "<missing>", buf, sizeof buf, ConfigPath().c_str());
        return buf;
    }
    void Put(const char* section, const char* key, const char* value) {
        ASSERT_TRUE(IniWriteString(section, key, value, ConfigPath().c_str()));
    }
};

// With no file written yet, every field takes its built-in default and no message box is shown.
TEST_F(ConfigTest, FirstStartGivesEveryDefault) {
    ReadConfig();
    EXPECT_STREQ(g_my.name, "YourName");
    EXPECT_STREQ(g_my.tripPass, "");
    EXPECT_TRUE(g_windowPrefs.hideTripPass);
    EXPECT_TRUE(g_my.savePass);
    EXPECT_TRUE(g_my.saveName);
    EXPECT_EQ(g_my.nameColor[0], 0);
    EXPECT_EQ(g_my.nameColor[1], 128);
    EXPECT_EQ(g_my.nameColor[2], 255);
    EXPECT_FALSE(g_windowPrefs.topWindow);
    EXPECT_FALSE(g_windowPrefs.chatTopWindow);
    EXPECT_EQ(g_windowPrefs.windowHideLevel, 4);
    EXPECT_EQ(g_windowPrefs.windowCHideLevel, 4);
    // The default main window runs from 50,50 to 302,387.
    EXPECT_EQ(g_windowPrefs.mainRect[RECT_TOP], 50);
    EXPECT_EQ(g_windowPrefs.mainRect[RECT_LEFT], 50);
    EXPECT_EQ(g_windowPrefs.mainRect[RECT_RIGHT], 302);
    EXPECT_EQ(g_windowPrefs.mainRect[RECT_BOTTOM], 387);
    // Each network setting has a live copy and a saved copy, and on a first start both hold the
    // same default.
    EXPECT_STREQ(g_my.ip, "0");
    EXPECT_STREQ(g_my.savedIp, "0");
    EXPECT_STREQ(g_my.tcpPort, "58213");
    EXPECT_STREQ(g_my.savedTcpPort, "58213");
    EXPECT_STREQ(g_my.tcpPortFile, "58214");
    EXPECT_STREQ(g_my.savedTcpPortFile, "58214");
    EXPECT_STREQ(g_my.serverIp, "0.0.0.0");
    EXPECT_STREQ(g_my.savedServerIp, "0.0.0.0");
    EXPECT_STREQ(g_my.serverPort, "0");
    EXPECT_STREQ(g_my.savedServerPort, "0");
    EXPECT_FALSE(g_my.fileEncrypt);
    EXPECT_FALSE(g_my.fileRejume);
    EXPECT_FALSE(g_my.autoEntry);
    EXPECT_FALSE(g_my.encryptFlag);
    EXPECT_TRUE(g_my.chatLog);
    EXPECT_EQ(g_my.chatLogDays, 365);
    EXPECT_TRUE(fe.boxes.empty());
}

// Only the lower-case word "true" sets a flag. Other case, a suffix, "1" or an empty value all
// read as false. All four keys are rewritten before each ReadConfig, so every case is tested on
// its own.
TEST_F(ConfigTest, FlagsAreTrueOnlyForTheExactWord) {
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {{"true", true}, {"TRUE", false}, {"True", false}, {"truex", false},
                 {"false", false}, {"1", false}, {"", false}};
    for (const Case& c : cases) {
        Put("Option", "FileEncrypt", c.value);
        Put("Option", "FileRejume", c.value);
        Put("Option", "AutoEntry", c.value);
        Put("Option", "ChatLog", c.value);
        ReadConfig();
        EXPECT_EQ(g_my.fileEncrypt, c.expected) << c.value;
        EXPECT_EQ(g_my.fileRejume, c.expected) << c.value;
        EXPECT_EQ(g_my.autoEntry, c.expected) << c.value;
        EXPECT_EQ(g_my.chatLog, c.expected) << c.value;
    }
}

// Reading keeps at most 31 characters of the name, 9 of the port and 40 of the IP. The live and
// saved port copies are cut alike.
TEST_F(ConfigTest, ValuesAreCutToTheirReadSizes) {
    Put("MyData", "Name", std::string(40, 'n').c_str());
    Put("Option", "TCP_Port", "1234567890123");
    Put("Option", "IP", std::string(60, '1').c_str());
    ReadConfig();
    EXPECT_EQ(std::string(g_my.name), std::string(31, 'n'));
    EXPECT_STREQ(g_my.tcpPort, "123456789");
    EXPECT_STREQ(g_my.savedTcpPort, "123456789");
    EXPECT_EQ(std::string(g_my.ip), std::string(40, '1'));
}

// ReadConfig loads the file's values into both copies. Confirming a form may then change only the
// saved copies, which become live after the next ReadConfig.
TEST_F(ConfigTest, ConfirmedSettingsChangeOnlyTheSavedCopies) {
    Put("Option", "IP", "127.0.0.9");
    Put("Option", "TCP_Port", "40001");
    Put("Option", "TCP_PortFile", "40002");
    Put("Option", "ServerIp", "127.0.0.10");
    Put("Option", "ServerPort", "40003");
    ReadConfig();

    NetSettingsForm form;
    form.ip = "127.0.0.20";
    form.tcpPort = "41001";
    form.tcpPortFile = "41002";
    form.serverIp = "127.0.0.21";
    form.serverPort = "41003";

    // "No" keeps the form open and stores nothing.
    fe.answers.push_back(QID_NO);
    EXPECT_FALSE(NetSettingsConfirm(form));
    EXPECT_STREQ(g_my.savedTcpPort, "40001");

    fe.answers.push_back(QID_YES);
    EXPECT_TRUE(NetSettingsConfirm(form));
    ASSERT_EQ(fe.boxes.size(), 2u);
    EXPECT_EQ(fe.boxes[1].text,
              "設定を変更しますか？\r\n\r\n変更を有効にする場合は、Quorvinを再起動してください。");
    EXPECT_EQ(fe.boxes[1].title, "確認");
    EXPECT_EQ(fe.boxes[1].flags, (unsigned)(QMB_YESNO | QMB_ICONQUESTION | QMB_SETFOREGROUND));

    // The running session keeps its settings.
    EXPECT_STREQ(g_my.ip, "127.0.0.9");
    EXPECT_STREQ(g_my.tcpPort, "40001");
    EXPECT_STREQ(g_my.tcpPortFile, "40002");
    EXPECT_STREQ(g_my.serverIp, "127.0.0.10");
    EXPECT_STREQ(g_my.serverPort, "40003");
    EXPECT_STREQ(g_my.savedIp, "127.0.0.20");
    EXPECT_STREQ(g_my.savedTcpPort, "41001");

    // The file holds the saved copies; the next start uses them.
    WriteConfig();
    EXPECT_EQ(Get("Option", "IP"), "127.0.0.20");
    EXPECT_EQ(Get("Option", "TCP_Port"), "41001");
    EXPECT_EQ(Get("Option", "TCP_PortFile"), "41002");
    EXPECT_EQ(Get("Option", "ServerIp"), "127.0.0.21");
    EXPECT_EQ(Get("Option", "ServerPort"), "41003");
    ReadConfig();
    EXPECT_STREQ(g_my.tcpPort, "41001");
    EXPECT_STREQ(g_my.serverIp, "127.0.0.21");
}

// Confirming cuts more tightly than reading: the IP to 40 characters, the server IP to 39 and each
// port to 8. For example, "1234567890" becomes "12345678", where ReadConfig would keep nine
// digits.
TEST_F(ConfigTest, ConfirmCutsEachField) {
    ReadConfig();
    NetSettingsForm form;
    form.ip = std::string(50, '1');
    form.tcpPort = "1234567890";
    form.tcpPortFile = "9876543210";
    form.serverIp = std::string(50, '2');
    form.serverPort = "5555555555";
    fe.answers.push_back(QID_YES);
    ASSERT_TRUE(NetSettingsConfirm(form));
    EXPECT_EQ(std::string(g_my.savedIp), std::string(40, '1'));
    EXPECT_STREQ(g_my.savedTcpPort, "12345678");
    EXPECT_STREQ(g_my.savedTcpPortFile, "98765432");
    EXPECT_EQ(std::string(g_my.savedServerIp), std::string(39, '2'));
    EXPECT_STREQ(g_my.savedServerPort, "55555555");
}

// Restoring defaults only refills the form. The IP comes from form.defaultIp and the rest are the
// fixed defaults. The saved copies are left as they were, and no box is shown.
TEST_F(ConfigTest, RestoreDefaultsStoresNothing) {
    ReadConfig();
    std::strcpy(g_my.savedTcpPort, "40001");
    NetSettingsForm form;
    form.defaultIp = "127.0.0.1";
    form.ip = "127.0.0.30";
    form.tcpPort = "1";
    NetSettingsRestoreDefaults(&form);
    EXPECT_EQ(form.ip, "127.0.0.1");
    EXPECT_EQ(form.tcpPort, "58213");
    EXPECT_EQ(form.tcpPortFile, "58214");
    EXPECT_EQ(form.serverIp, "0.0.0.0");
    EXPECT_EQ(form.serverPort, "0");
    EXPECT_STREQ(g_my.savedTcpPort, "40001");
    EXPECT_TRUE(fe.boxes.empty());
}

// With saveName false the Name key is written empty, so the next read gives an empty name. With
// saveName true the name is written as it is.
TEST_F(ConfigTest, SaveNameFalseLeavesTheNameEmpty) {
    ReadConfig();
    std::strcpy(g_my.name, "Alice");
    g_my.saveName = false;
    WriteConfig();
    EXPECT_EQ(Get("MyData", "Name"), "");
    ReadConfig();
    EXPECT_STREQ(g_my.name, "");

    std::strcpy(g_my.name, "Alice");
    g_my.saveName = true;
    WriteConfig();
    EXPECT_EQ(Get("MyData", "Name"), "Alice");
}

// With savePass set, the TripPass key is written empty and EncryptFlag is set to "true". The whole
// of quorvin.ini is then searched to confirm the key text appears nowhere in it.
TEST_F(ConfigTest, TheTripKeyNeverStaysInPlainText) {
    ReadConfig();
    std::strcpy(g_my.tripPass, "secret-key1");
    g_my.savePass = true;
    WriteConfig();
    EXPECT_EQ(Get("MyData", "TripPass"), "");
    EXPECT_EQ(Get("Option", "EncryptFlag"), "true");
    EXPECT_EQ(ReadFile("quorvin.ini").find("secret-key1"), std::string::npos);

    // The next start loads it from the encrypted trip-key file.
    std::memset(g_my.tripPass, 0, sizeof g_my.tripPass);
    ReadConfig();
    EXPECT_TRUE(g_my.encryptFlag);
    EXPECT_STREQ(g_my.tripPass, "secret-key1");
}

// When EncryptFlag is not exactly "true", the TripPass value in the file is taken as the key
// itself.
TEST_F(ConfigTest, AnOlderFileGivesThePlainTripKey) {
    Put("MyData", "TripPass", "oldkey12");
    Put("Option", "EncryptFlag", "TRUE");  // not the word "true"
    ReadConfig();
    EXPECT_FALSE(g_my.encryptFlag);
    EXPECT_STREQ(g_my.tripPass, "oldkey12");
}

// Flags are written as "true" or "false", hide levels as "HIDE_LEVEL_n" and the rectangle and
// colour as decimal numbers. The key "R" holds nameColor[0].
TEST_F(ConfigTest, WrittenOptionsReadBackUnchanged) {
    ReadConfig();
    g_windowPrefs.hideTripPass = false;
    g_windowPrefs.topWindow = true;
    g_windowPrefs.windowCHideLevel = 2;
    g_windowPrefs.mainRect[RECT_LEFT] = 123;
    g_my.nameColor[0] = 10;
    g_my.nameColor[1] = 20;
    g_my.nameColor[2] = 30;
    g_my.fileRejume = true;
    g_my.autoEntry = true;
    WriteConfig();
    // The file holds the words and numbers that other versions read.
    EXPECT_EQ(Get("Option", "HideTripPass"), "false");
    EXPECT_EQ(Get("Option", "TopWindow"), "true");
    EXPECT_EQ(Get("Option", "ChatTopWindow"), "false");
    EXPECT_EQ(Get("Option", "WindowCHideLevel"), "HIDE_LEVEL_2");
    EXPECT_EQ(Get("Option", "WindowHideLevel"), "HIDE_LEVEL_4");
    EXPECT_EQ(Get("Option", "MainDlgRectLeft"), "123");
    EXPECT_EQ(Get("Option", "MainDlgRectBottom"), "387");
    EXPECT_EQ(Get("Option", "R"), "10");
    // The globals are reset before reading again, so each check below can pass only if ReadConfig
    // restored the value. fileEncrypt keeps its false default.
    std::memset(&g_my.nameColor, 0, sizeof g_my.nameColor);
    g_windowPrefs = WindowPrefs();
    ReadConfig();
    EXPECT_FALSE(g_windowPrefs.hideTripPass);
    EXPECT_TRUE(g_windowPrefs.topWindow);
    EXPECT_EQ(g_windowPrefs.windowCHideLevel, 2);
    EXPECT_EQ(g_windowPrefs.mainRect[RECT_LEFT], 123);
    EXPECT_EQ(g_my.nameColor[0], 10);
    EXPECT_EQ(g_my.nameColor[1], 20);
    EXPECT_EQ(g_my.nameColor[2], 30);
    EXPECT_TRUE(g_my.fileRejume);
    EXPECT_TRUE(g_my.autoEntry);
    EXPECT_FALSE(g_my.fileEncrypt);
}

}  // namespace
}  // namespace shell_test
