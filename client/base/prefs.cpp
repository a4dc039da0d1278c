// The front-end's window settings, kept in the configuration file.
#include "base/prefs.h"

WindowPrefs g_windowPrefs;
