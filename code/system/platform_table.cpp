// The system layer's calls installed as the core's platform table: the core lies
// below this layer and reaches the clock, the console and entropy only through it.
// May call: the core's platform seam and this layer's clock, console and entropy.
#include "core/common.h"
#include "system/system.h"

namespace {

int32_t isDedicatedProgram() { return Sys_ProgramKind() == SYS_PROGRAM_DEDICATED ? 1 : 0; }

constexpr comPlatform_t SYSTEM_PLATFORM = {
    .elapsedMsec = Sys_ElapsedMsec,
    .consoleWrite = Sys_ConsoleOutput,
    .readEntropy = Sys_ReadEntropy,
    .isDedicated = isDedicatedProgram,
    .consoleProgress = Sys_ConsoleProgress,
};

}  // namespace

void Sys_InstallPlatform() { Com_SetPlatform(&SYSTEM_PLATFORM); }
