// The hooks that the layers above install into transport.
#include "transport/hooks.h"

namespace {
TransportHooks g_hooks = {};
}

void SetTransportHooks(const TransportHooks& hooks) { g_hooks = hooks; }

const TransportHooks& TransportHooksInUse() { return g_hooks; }
