// The front-end the engine tells what happened (set by the front-end at start).
#include "base/frontend.h"

Frontend* g_frontend = nullptr;
