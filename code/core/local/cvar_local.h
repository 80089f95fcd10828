// What the cvar console commands and the module interface (cvarcmds.cpp) need of
// the store in cvar.cpp beyond its public header.
#pragma once

#include <cstdint>

#include "core/cvar.h"

// The cvar of that name (ASCII case ignored), or null; null name gives null.
cvar_t* cvarFind(const char* name);
// Slot `index` of the table (0 <= index < CVAR_TABLE_SIZE); a free slot has no name.
cvar_t* cvarSlot(int32_t index);
// Head of the all-variables list (most recently created first).
cvar_t* cvarListHead();
// Cvar_SetWithForce for text a module or a server supplied: creating a cvar when the
// table is full is a warning and a null result, never fatal.
cvar_t* cvarSetFromOutside(const char* name, const char* value, int32_t force);
// Registers the console commands of the cvar store (called by Cvar_Startup).
void cvarRegisterCommands();
