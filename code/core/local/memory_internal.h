// Layout and bookkeeping of the zone and the hunk, shared inside code/core (the
// "meminfo" report, the error routine) and with the core's tests.
#pragma once

#ifndef CORVANE_BUILDING_CORE
#error "core/local headers are private to code/core"
#endif

#include "core_testing.h"
