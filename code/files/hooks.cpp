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

void FS_SetHooks(const fsHooks_t* installed) {
  hooks = installed ? *installed : NULL_HOOKS;
  // A slot left empty does what the null table does, so no caller tests for null.
  if (!hooks.stopSound) hooks.stopSound = NULL_HOOKS.stopSound;
  if (!hooks.applyStartupVariable) hooks.applyStartupVariable = NULL_HOOKS.applyStartupVariable;
  if (!hooks.isSafeMode) hooks.isSafeMode = NULL_HOOKS.isSafeMode;
  if (!hooks.restartGameIfIdle) hooks.restartGameIfIdle = NULL_HOOKS.restartGameIfIdle;
  if (!hooks.journalMode) hooks.journalMode = NULL_HOOKS.journalMode;
  if (!hooks.journalDataHandle) hooks.journalDataHandle = NULL_HOOKS.journalDataHandle;
}

const fsHooks_t& FS_Hooks() { return hooks; }
