// Test seams of the client library.
#pragma once

#include "renderer/renderer.h"

// The host table CL_ConnectRenderer hands the renderer, as it builds it.
refHost_t CL_RendererHostForTests();

struct vm_t;
// Makes vm the menus module the system calls serve (null: none), without loading or
// initialising it; the record's name must be "ui".
void CL_SetUIModuleForTests(vm_t* vm);

// Gives the positional-audio link a record of MUMBLE_RECORD_BYTES to write (null:
// none), as a platform with shared memory would, so the writers' layout can be read.
void Mumble_AttachRecordForTests(uint8_t* record);
