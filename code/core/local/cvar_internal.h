// What the cvar console commands and the module interface (cvarcmds.cpp) need of
// the store in cvar.cpp beyond its public header.
#pragma once

#ifndef CORVANE_BUILDING_CORE
#error "core/local headers are private to code/core"
#endif

#include "core_testing.h"
// Cvar_SetWithForce for text a module or a server supplied: creating a cvar when the
// table is full is a warning and a null result, never fatal.
cvar_t* cvarSetFromOutside(const char* name, const char* value, int32_t force);
// Registers the console commands of the cvar store (called by Cvar_Startup).
void cvarRegisterCommands();
