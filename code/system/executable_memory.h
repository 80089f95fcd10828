// Executable memory for generated code (the bytecode modules' PowerPC code): pages
// that are written while read-write, then made coherent with the instruction cache
// and turned read-and-execute before anything runs in them.
// Implemented over mmap/mprotect in code/system/executable_memory.cpp; calls nothing else.
#pragma once

#include <cstdint>

// A zero-filled, read-write block of at least `bytes` bytes, page aligned, or null
// when the system has none to give (or bytes is not positive).
void* Sys_AllocExecMemory(int32_t bytes);

// Finishes the code written into a block from Sys_AllocExecMemory: writes the data
// cache back and invalidates the instruction cache over the block, then makes it
// read-and-execute. False when the protection cannot be changed (the block is then
// still readable and writable, and must not be run).
[[nodiscard]] bool Sys_SealExecMemory(void* block, int32_t bytes);

// Gives a block back; bytes as it was allocated. Null is ignored.
void Sys_FreeExecMemory(void* block, int32_t bytes);
