// The front-end's own settings: how the windows look and where they stand.
// The engine never reads them; it only keeps them in the configuration file
// (app/config.cpp reads them at start-up and writes them at shutdown), so a
// front-end finds them as it left them.
#pragma once

struct WindowPrefs {
    bool hideTripPass;        // the entry window hides the typed trip key
    bool topWindow;           // the main window stays on top
    bool chatTopWindow;       // chat windows stay on top
    int windowHideLevel;      // transparency of the main window, 1 (most) to 4 (none)
    int windowCHideLevel;     // transparency of chat windows, 1 to 4
    int mainRect[4];          // the main window's last place: top, right, left, bottom
};

enum { RECT_TOP = 0, RECT_RIGHT = 1, RECT_LEFT = 2, RECT_BOTTOM = 3 };

extern WindowPrefs g_windowPrefs;
