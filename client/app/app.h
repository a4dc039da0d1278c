// What the front-ends call: the start-up and shutdown of the client, the main
// window's initialisation, its commands, and the network settings form.
#pragma once

#include <string>
#include <vector>

class Frontend;

// Start-up steps 1 to 13 (single instance, sockets, data directory, interface
// list, configuration, memKey, address check, windows, the port mapping
// (started, not waited for), automatic entry or the
// entry window, listening sockets). Sets g_frontend to `fe`.
// Returns 0 when the message loop should run. Otherwise start-up has ended
// (after its message): the front-end runs AppShutdown when `*needShutdown` is
// set and ends the process with exit code 0.
int AppStart(Frontend* fe, bool* needShutdown);

// Creates the data directory g_my.cDataDir and its "download" and "hash"
// folders; existing folders count as made. False after its message.
bool CreateQorDir();

// The shutdown sequence; returns `loopExitCode`.
int AppShutdown(int loopExitCode);

// Registers a function that frees a list at shutdown, after the stop flag was
// set and the file workers had their time to end (the transfer and
// published-file lists register theirs). Up to 8.
void AddShutdownListFreer(void (*freeList)());

// The main window's initialisation: timers, UDP socket, connection keys.
// AppStart runs it once the windows exist. Returns false when the UDP socket
// could not be opened (the front-end is told: Frontend::NetworkUnavailable).
bool MainWindowInit();

// The user's options that the entry window and the main menu switch.
enum ClientOption {
    OPT_SAVE_NAME,    // keep the name for the next start ("SaveName")
    OPT_SAVE_PASS,    // keep the trip key, encrypted ("SavePass")
    OPT_AUTO_ENTRY,   // enter at start-up without the entry window ("AutoEntry")
    OPT_FILE_RESUME,  // send files with a hash so that receivers can resume ("FileRejume")
    OPT_FILE_ENCRYPT, // encrypt file data ("FileEncrypt")
    OPT_AUTO_RESUME,  // downloads that stopped short resume by themselves ("AutoResume")
    OPT_CHAT_LOG,     // keep the chat history on disk ("ChatLog", base/history.h)
};
bool GetOption(ClientOption option);
void SetOption(ClientOption option, bool on);

// The folder that received files go to.
std::string DownloadFolder();

// "終了": stops the main timers; the front-end then destroys its windows and
// ends the loop.
void MainWindowExit();


// The network settings form (the network settings dialog and its console
// equivalent). Load fills it from the saved copies, RestoreDefaults sets the
// defaults without storing, Confirm asks the question and, on Yes, stores the
// fields into the saved copies (returns true: the form may close).
struct NetSettingsForm {
    std::string defaultIp;               // the host name's first address
    std::vector<std::string> addresses;  // every interface address
    std::string ip;                      // the selected / typed address
    std::string tcpPort;
    std::string tcpPortFile;
    std::string serverIp;
    std::string serverPort;
    bool portMapping = true;             // "PortMapping": ask the gateway to map our ports
};
void NetSettingsLoad(NetSettingsForm* form);
void NetSettingsRestoreDefaults(NetSettingsForm* form);
bool NetSettingsConfirm(const NetSettingsForm& form);

// The port mapping's outcome for the main window and /whoami: the method and
// external address:port, or why there is none.
std::string PortMappingText();

// The interface list text of the interface list dialog.
std::string InterfaceListText();
