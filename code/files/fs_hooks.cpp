// The table through which the file system reaches the layers above it (sound, the
// engine's start-up state and journal): the null calls until the engine installs its own.
// Calls nothing.
#include "files/files.h"

namespace {

void noStopSound() {}
void noStartupVariable(const char*) {}
bool noSafeMode() { return false; }
void noRestart(int32_t, int32_t) {}
journalMode_t noJournalMode() { return JOURNAL_OFF; }
int32_t noJournalHandle() { return 0; }

constexpr fsHooks_t NULL_HOOKS = {
    .stopSound = noStopSound,
    .applyStartupVariable = noStartupVariable,
    .isSafeMode = noSafeMode,
    .restartGameIfIdle = noRestart,
    .journalMode = noJournalMode,
    .journalDataHandle = noJournalHandle,
};

fsHooks_t hooks = NULL_HOOKS;

}  // namespace

void FS_SetHooks(const fsHooks_t* installed) { hooks = installed ? *installed : NULL_HOOKS; }

const fsHooks_t& FS_Hooks() { return hooks; }
