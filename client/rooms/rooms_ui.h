// What the room windows and the console call: room creation, the room search
// with its found-rooms list, search by address, the password of a locked room,
// sending a chat line and leaving a room. Every function runs on the main
// thread and reports to the user through the Frontend (message boxes, search
// rows, the password question); texts are Shift-JIS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Room creation (dialog 110 and the console's create command)
// ---------------------------------------------------------------------------

// The preset of the room-name field: "%sの部屋 (%s)" with the user's name and
// trip. `out` receives at most 63 characters.
void DefaultRoomName(char* out, size_t size);

// The OK button of the creation form. `name` (63 characters are read),
// `maxuser` (3), `lock` (the lock box), `pass` and `pass2` (15 each; ignored
// when `lock` is false). Runs the checks in order, each with its message box
// (empty name, empty maximum, not a number, outside 2..100, passwords that
// differ), asks for confirmation (OK/Cancel), refuses an 11th room, then makes
// the hosted room, opens its chat window and sets its member count.
// Returns the new room number; -1 when the form must stay open (the reason has
// been shown, or the user cancelled the confirmation).
std::int32_t CreateRoomFromForm(const char* name, const char* maxuser, bool lock,
                                const char* pass, const char* pass2);

// ---------------------------------------------------------------------------
// Room search (dialog 111 and the console's search command)
// ---------------------------------------------------------------------------

// Opens the search: empties the found-rooms list, marks the search open, runs
// a full pass at once and starts timer 121, which runs SearchPass() every
// 2000 ms until StopSearch(). Found rooms arrive as Frontend::SearchAddRow
// calls while the search is open. False when a search is already open
// (nothing happens then).
bool StartSearch();
// True while a search is open.
bool SearchIsOpen();
// One full pass: "01" to the multicast group and to every address of the
// SEARCH file, "26" to the server when one is set, and the pass start time.
void SearchPass();
// The "更新" button: "01" to the group, "26" to the server, the start time.
void ShortPass();
// Closes the search: the timer stops, the found-rooms list is freed and the
// search is closed. The front-end empties its own list.
void StopSearch();
// Ends the passes but keeps what they found: the timer stops and the search
// is closed (no more rows are added), while the found rooms stay listed and
// can still be entered until the next StartSearch or StopSearch.
void PauseSearch();
// Enters the found room of row `no`: refuses when 10 rooms are open (message
// "参加しているルームが多すぎます。..."), else sends "43" to its host three
// times, 100 ms apart: the first at once, the repeats from a timer, so the
// loop is not held. Returns true when the request went out (the front-end
// then closes the search, as StopSearch does); false to stay open.
bool EnterFoundRoom(std::int32_t no);

// The number of rows of the found-rooms list (0 while no search is open and
// none was kept by PauseSearch).
int FoundRoomCount();
// Row `no` of the found-rooms list as it was shown: name, count "cur/max",
// lock mark and answer time. False when there is no such row. Lets a
// front-end list the found rooms again at any time.
bool FoundRoomRow(std::int32_t no, char* name, size_t nameSize, char* count, size_t countSize,
                  char* lock, size_t lockSize, char* response, size_t responseSize);

// The password for the next locked room entered, given in advance (the
// console's enter command takes it on its line); the password dialog is then
// not shown. An empty text clears it. It is used once.
void SetEntryPassword(const char* pass);
// Takes the password given in advance into `out` (15 characters); false when
// none was given.
bool TakeEntryPassword(char* out, size_t size);

// The search by address (dialog 119): the address history lines to offer
// (each line longer than 4 characters of the "ip_table.txt" file; at most
// `maxLines` of 40 bytes). Returns the number of lines.
int AddressHistory(char lines[][40], int maxLines);
// OK of the search by address with the text of the combo box (39 characters
// are read): adds the address to the SEARCH file, so the next pass asks it
// directly, and to the history unless it is there. `typed` tells that the text
// was typed rather than chosen from the history. False for an empty or
// unusable text (the dialog stays open), true when the dialog may close.
bool SearchByAddress(const char* text, bool typed);

// ---------------------------------------------------------------------------
// Chat windows
// ---------------------------------------------------------------------------

enum { CHAT_INPUT_EMPTY = 0, CHAT_INPUT_SENT = 1, CHAT_INPUT_DISCARDED = 2 };

// The send button (or Enter) of the chat window of room `roomNo` with the
// input text (at most 997 characters are used). Appends "\r\n"; a text with
// one of the file-link cores ("\_[Click]_\", "\.[Click].\", "\[[Click]]\") is
// discarded; otherwise writes the line to the own log in the room's colour
// and sends it to every member. The front-end clears the input and gives it
// the focus whatever the result (nothing to do for CHAT_INPUT_EMPTY).
int SendChatFromInput(std::int32_t roomNo, const char* text);

// Leaves room `roomNo` (the chat window is closing, or the leave command):
// closes every connection of the room, deletes the room, releases its chat-
// window slot and destroys the window. False (after its message) when the
// room was not found; the slot and window are released anyway.
bool LeaveRoom(std::int32_t roomNo);
// What else must end when a room is left (its file transfers and published
// files); start-up installs it, and LeaveRoom runs it first.
void SetLeaveRoomStep(void (*step)(std::int32_t roomNo));

// ---------------------------------------------------------------------------
// What the front-ends show of the rooms
// ---------------------------------------------------------------------------

// One room this client is in, as the windows show it.
struct RoomSummary {
    std::int32_t no;     // this client's number of the room
    char name[64];
    int cur;             // members in it now
    int max;             // members it may hold
    int seat;            // this client's slot
    bool host;           // this client hosts it
    bool locked;         // it has a password
};
// The rooms this client has entered or hosts (not those still being
// entered), newest first.
std::vector<RoomSummary> JoinedRooms();
// One of them; false when `roomNo` is not a room this client is in.
bool JoinedRoom(std::int32_t roomNo, RoomSummary* out);
// The name of room `roomNo` (any entry, even one being entered); false when
// there is none.
bool RoomNameOf(std::int32_t roomNo, char* out, size_t size);
// The lines of the member menu of room `roomNo`: this user first ("[*]" marks
// the host), then every member in slot order.
std::vector<std::string> RoomMemberLines(std::int32_t roomNo);
// The members of room `roomNo` to choose from for a friend request: "%d: %s(%s)"
// of socket, name and trip for every other member with a live connection, in
// slot order (the line form SendFriendRequest reads).
std::vector<std::string> RoomMemberChooserLines(std::int32_t roomNo);

// The user's name colour (R, G, B 0..255), the colour of new rooms.
void NameColour(int* r, int* g, int* b);
// The colour dialog of room `roomNo`'s window: the chosen colour becomes the
// user's name colour and the room's colour (the next lines carry it).
void ChooseNameColour(std::int32_t roomNo, int r, int g, int b);
