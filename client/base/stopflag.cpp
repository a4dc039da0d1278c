// The stop flag of shutdown.
#include "base/stopflag.h"

std::atomic<bool> g_stop{false};
