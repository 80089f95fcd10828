// The bytecode virtual machine's public face: module records and their three
// slots, creating, reloading and freeing modules, calls into modules, system-call
// dispatch, pointer translation and range checks into module memory, and the
// "vminfo" and "vmprofile" commands.
// Calls the error routine, printing, the hunk and zone, the cvar store and the command table.
#pragma once

#include <cstdint>

#include "vm/module_format.h"

// ---- Records ----

// A host's system-call server. args[0] is the call number, args[1..] its argument
// words (integers, float bit patterns or module addresses); at least 16 words are
// readable. Returns one word for the module.
using vmSyscallHandler_t = int32_t (*)(int32_t* args);

// Entry function of a native module (never loaded on this platform).
using vmNativeEntry_t = int32_t (*)(int32_t number, ...);

// The value of vm_game, vm_cgame and vm_ui. Every value other than 1 asks for compiled code.
enum vmKind_t : int32_t {
  VMKIND_NATIVE = 0,
  VMKIND_INTERPRETED = 1,
  VMKIND_COMPILED = 2,
};

inline constexpr int32_t VM_SLOT_COUNT = 3;
inline constexpr int32_t VM_NAME_SIZE = 64;

// One code symbol of the module's symbol map.
struct vmSymbolEntry_t {
  vmSymbolEntry_t* next;
  int32_t address;       // position of the symbol's prepared code (word index when interpreted)
  int32_t profileCount;  // calls counted since the last "vmprofile"
  char name[1];          // zero-terminated, stored inline past the record's end
};

// One loaded module (engine memory only; modules never see it). A record whose
// name is empty is free.
struct vm_t {
  int32_t stackPointer;  // module address; starts at dataAddressMask + 1
  vmSyscallHandler_t syscallHandler;
  char name[VM_NAME_SIZE];
  const void* foundIn;  // the file system's search location of the module file
  void* nativeHandle;
  vmNativeEntry_t nativeEntry;
  void (*destroyHook)(vm_t* vm);  // releases a compiled image; null otherwise
  int32_t isCompiled;
  int32_t* codeImage;  // prepared words (interpreter) or the compiled image
  int32_t codeSize;    // bytes of code
  int32_t* instructionTable;  // instructionTotal entries: position of each instruction
  int32_t instructionTotal;
  uint8_t* dataImage;  // dataAllocated bytes
  uint32_t dataAddressMask;
  int32_t dataAllocated;  // P + 4
  int32_t symbolCount;
  vmSymbolEntry_t* symbolList;
  int32_t callDepth;  // calls into this module in progress
  int32_t* jumpTargets;  // version-2 jump-table words, host order
  int32_t jumpTargetCount;

  // Kept by the interpreter for its run-time checks and reports.
  int32_t codeWordCount;       // prepared words in use
  uint8_t* instructionStarts;  // codeWordCount + 1 bytes: 1 where an instruction begins (2: an OP_PROLOGUE)
  vmSymbolEntry_t** symbolAtInstruction;  // instructionTotal entries, or null without symbols
  int32_t programCounter;  // position of the last system call, saved before the handler runs

  // 1 when byte k of module memory sits at image byte k ^ 3 (a module translated
  // from C for a big-endian host, on one); the accessors below copy bytes so.
  int32_t bytesMirrored;
};

// ---- Start-up and slots ----

// Registers vm_cgame, vm_game and vm_ui ("2", archived) and the commands
// "vmprofile" and "vminfo", and empties the three slots. Called once by start-up.
void VM_Startup();

// ---- Creating and reloading (module memory lives in the hunk) ----

// Returns the module called name (letter case ignored) when one is loaded, else
// loads "vm/<name>.kvm" into the first free slot and returns it; null when no
// usable module file is found (the slot stays free). Fatal: null or empty name,
// null handler, no free slot. A module that fails its preparation, or whose memory
// the hunk cannot hold, is a drop error; its slot is left free either way.
vm_t* VM_Create(const char* name, vmSyscallHandler_t syscallHandler, vmKind_t kind);

// Reloads the data image (and jump targets) of vm from its file in place; code,
// symbols and stack pointer stay. Drop error "VM_Restart failed" (the record is
// then freed) when the file is missing or its sizes changed.
vm_t* VM_Restart(vm_t* vm, int32_t ignorePure);

// Reads "vm/<name>.map" into the module's symbol list while "developer" is set.
void VM_ReadSymbolMap(vm_t* vm);

// ---- Freeing ----

// Clears the record (its memory stays in the hunk). Null does nothing. Fatal
// "VM_Free(%s) on running vm" while the module's code is on the call stack,
// outside the forced-unload window.
void VM_Free(vm_t* vm);
// VM_Free on each of the three slots.
void VM_FreeAll();
// Bracket the error paths' shutdown, so that modules still on the call stack may be freed.
void VM_BeginForcedUnload();
void VM_EndForcedUnload();
// The module call trace level asked for (non-zero: each call is to be printed). The
// level is kept; no call is traced yet.
void VM_SetTraceLevel(int32_t level);
int32_t VM_TraceLevel();

// ---- Calls ----

// Runs entry `number` of the module with up to 12 argument words and returns its
// result word. Fatal "VM_Call with NULL vm" for a null or free record. Errors
// inside the module (drop errors) unwind through it; on every way out the call
// depth, the stack pointer and the active module are what they were before.
int32_t VM_Call(vm_t* vm, int32_t number, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0,
                int32_t a5 = 0, int32_t a6 = 0, int32_t a7 = 0, int32_t a8 = 0, int32_t a9 = 0, int32_t a10 = 0,
                int32_t a11 = 0, int32_t a12 = 0);

// The module whose code runs or ran last (system calls and translation use it), or null.
vm_t* VM_ActiveModule();
// The module most recently entered by VM_Call, or null.
vm_t* VM_LastCalledModule();

// ---- Module memory ----

// Engine pointer for a module address of the active module: null for 0 or when
// no module is active, else its image + (address & mask). Only the start is
// masked: for n bytes use VM_CheckRange.
void* VM_PointerFromArg(int32_t address);
// The same for a given module (null for address 0).
void* VM_PointerFromArgIn(const vm_t* vm, int32_t address);

// The one range check for system-call handlers: masks address into vm's image and
// returns the engine pointer when the length bytes from there lie inside the
// module's memory [0, P); length 0 is always inside. Address 0 is the module's
// byte 0 (handlers that accept null test for 0 first). Drop error naming
// callName and the module otherwise, also for a negative length.
void* VM_CheckRange(const vm_t* vm, int32_t address, int64_t length, const char* callName);

// Copies count bytes from module address source to destination in the active
// module's image (overlap allowed). Drop error "OP_BLOCK_COPY out of range!" when
// either range reaches past the mask (an end at exactly P is refused).
void VM_CopyBlock(int32_t destination, int32_t source, int32_t count);

// System-call entry handed to native modules: packs number and the next 15 words
// and calls the active module's handler. No native module loads on this platform.
int32_t VM_NativeSyscallBridge(int32_t number, ...);

// ---- Console commands ----

// "vminfo": every loaded slot up to the first free one, with its sizes.
void VM_PrintInfo_f();
// "vmprofile": the last called module's symbols by call count, then the counts reset.
void VM_ProfileReport_f();

// ---- Module memory accessors for system-call handlers ----
// Every handler reads and writes module memory through these (and VM_CheckRange),
// never in place: they range-check the whole span after masking its start, and
// copy bytes in the module's own order, so strings pass intact also from modules
// whose bytes are mirrored within words. Each failure is a drop error that names
// callName and the module.

// Copies the zero-terminated string at address into buffer (size bytes, at least
// 1). Drop error when no terminator lies in the module's memory or the string
// needs more than size - 1 characters.
void VM_ReadString(const vm_t* vm, int32_t address, char* buffer, int32_t size, const char* callName);
// Copies text into the module buffer of size bytes at address, cut to size - 1
// characters and terminated; size below 1 writes nothing. The whole buffer must
// lie in module memory.
void VM_WriteString(const vm_t* vm, int32_t address, int32_t size, const char* text, const char* callName);
// Copies length bytes between module memory at address and the engine.
void VM_ReadBytes(const vm_t* vm, int32_t address, void* destination, int32_t length, const char* callName);
void VM_WriteBytes(const vm_t* vm, int32_t address, const void* source, int32_t length, const char* callName);
// Fills length bytes at address with value; moves length bytes inside module
// memory (overlap allowed). Both ranges are checked in full.
void VM_FillBytes(const vm_t* vm, int32_t address, int32_t value, int32_t length, const char* callName);
void VM_MoveBytes(const vm_t* vm, int32_t destination, int32_t source, int32_t length, const char* callName);
// Copies at most count bytes of the string at source to destination as strncpy
// does (zero-padding, no terminator when the source is longer). Only the bytes
// touched need lie in module memory: the destination's count bytes, the source
// up to its terminator or count.
void VM_CopyStringBounded(const vm_t* vm, int32_t destination, int32_t source, int32_t count, const char* callName);
// The engine pointer of a record of size bytes at address: the whole record in
// module memory and address 4-byte aligned (records hold words), else a drop
// error. The words are in host order; a record's byte fields must still go
// through VM_ReadBytes / VM_WriteBytes.
void* VM_RecordPointer(const vm_t* vm, int32_t address, int64_t size, const char* callName);
// The same, but address 0 gives null (optional records).
void* VM_OptionalRecordPointer(const vm_t* vm, int32_t address, int64_t size, const char* callName);
