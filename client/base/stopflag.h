// The stop flag of shutdown.
#pragma once

#include <atomic>

// Set once at shutdown; file workers poll it and end.
extern std::atomic<bool> g_stop;
