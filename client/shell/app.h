// What the front-ends call: the start-up and shutdown of the client, the main
// window's initialisation, its commands, and the network settings form.
#pragma once

#include <string>
#include <vector>

class Frontend;

// Start-up steps 1 to 13 (single instance, sockets, data directory, interface
// list, configuration, memKey, address check, windows, automatic entry or the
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
// Called by the front-end while it creates the main window. Returns false when
// the UDP socket could not be opened (the window then hides).
bool MainWindowInit();

// "終了": stops the main timers; the front-end then destroys its windows and
// ends the loop.
void MainWindowExit();

// The timer handler registered with plat::SetTimerHandler at start-up. Timer
// 123 sends the registration to the rendezvous server; any other timer runs
// the action registered for it with SetTimerAction (122: the transfer
// progress tick; 121: a search pass).
void MainTimer(int id);
void SetTimerAction(int id, void (*action)());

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
};
void NetSettingsLoad(NetSettingsForm* form);
void NetSettingsRestoreDefaults(NetSettingsForm* form);
bool NetSettingsConfirm(const NetSettingsForm& form);

// The interface list text of the interface list dialog.
std::string InterfaceListText();
