// The frame timing probe: a measuring program's hook around the parts of a client
// frame it cannot time from outside. Off, it is one call of an empty function per
// part and frame.
// May call: nothing but the installed probe.
#include "client_internal.h"

namespace {

void noProbe(clFramePart_t, int32_t) {}

clFrameProbe_t frameProbe = noProbe;

}  // namespace

void CL_SetFrameProbe(clFrameProbe_t probe) { frameProbe = probe != nullptr ? probe : noProbe; }

clFramePartScope_t::clFramePartScope_t(clFramePart_t p) : part(p) { frameProbe(part, 1); }

clFramePartScope_t::~clFramePartScope_t() { frameProbe(part, 0); }
