// The bot library's entry point and the library-control slots: the host exchange, the
// export table, set-up, shutdown, variables and the self test.
// May call: the library's own modules; the engine only through the host table.
#include <array>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

// ---- Module steps ----
// Set-up and shutdown run the steps of the library's modules in these orders.

struct setupStep_t {
  // A plain function pointer with a status result: anything other than BOTLIB_OK from a set-up
  // step ends the set-up, and that code goes back to the caller unchanged.
  const char* name;
  int32_t (*run)();
};
// Shutdown steps return nothing, so a run of them cannot be cut short by a failure. That is why
// they have a row type separate from the set-up steps.
struct shutdownStep_t {
  const char* name;
  void (*run)();
};

// Run from top to bottom, and a row is reached only if all rows above it succeeded. The array
// length is deduced, so a new module needs just its row here and a matching one in the shutdown
// list.
constexpr auto setupSteps = std::to_array<setupStep_t>({
    {"AAS_InitWorld", AAS_InitWorld},
    {"BotActSetup", BotActSetup},
    {"BotWeapSetup", BotWeapSetup},
    {"BotGoalSetup", BotGoalSetup},
    {"BotChatSetup", BotChatSetup},
    {"BotMoveSetup", BotMoveSetup},
});
// This is not the set-up order reversed. The position of BotVar_FreeAll also matters to
// undoFailedSetUp, which stops there: a row placed above it is run after a failed set-up too, a
// row placed below it only in a full shutdown. The log closes last, so it is still open while the
// other steps run.
constexpr auto shutdownSteps = std::to_array<shutdownStep_t>({
    {"BotChatShutdown", BotChatShutdown},
    {"BotMoveShutdown", BotMoveShutdown},
    {"BotGoalShutdown", BotGoalShutdown},
    {"BotWeapShutdown", BotWeapShutdown},
    {"Fuzzy_Shutdown", Fuzzy_Shutdown},
    {"BotCharShutdown", BotCharShutdown},
    {"AAS_FreeWorld", AAS_FreeWorld},
    {"BotActShutdown", BotActShutdown},
    {"BotVar_FreeAll", BotVar_FreeAll},
    {"Precomp_DropGlobalDefines", Precomp_DropGlobalDefines},
    {"BotLog_Close", BotLog_Close},
});

struct botlibState_t {
  // The module gets the address of this member, so it has to live as long as the library does, and
  // a later exchange rewrites the table behind a pointer handed out earlier.
  botlibApi_t api;
  // Becomes 1 only when all set-up steps have succeeded and 0 again after the shutdown steps. The
  // frame, map, entity and shutdown entries refuse to work while it is 0.
  int32_t setUp;
  // Exclusive upper bound for entity numbers, read from the "maxentities" variable during set-up.
  // Shutdown leaves the old value in place, which has no effect because botUpdateEntity checks
  // setUp first.
  int32_t maxEntities;
};

botlibState_t botlib = {.api = {}, .setUp = 0, .maxEntities = 0};

// Prints the error under the entry's public name and returns the code, so that a guarded entry can
// refuse with a single return statement.
int32_t refuseBeforeSetUp(const char* entry) {
  botPrint(BOTPRINT_ERROR, "%s: bot library used before being setup\n", entry);
  return BOTLIB_ERR_NOT_SET_UP;
}

// A setting's integer part; values past the int32 range saturate, since their
// plain conversion is undefined.
int32_t settingValue(float value) {
  // The limit is 2^31, which a float holds exactly, whereas INT32_MAX itself would be rounded.
  // 128.9 gives 128 and 3000000000 gives INT32_MAX. A NaN fails the comparison and therefore also
  // gives INT32_MAX.
  return value < 2147483648.0f ? static_cast<int32_t>(value) : INT32_MAX;
}

// A set-up that stops half-way must not leave module tables behind: the engine
// clears its hunk before the module tries again, and the next set-up would free
// or use blocks that are gone. The variables the module set stay for that retry,
// and so do the global defines and the log.
void undoFailedSetUp() {
  // The loop runs the steps of modules whose set-up was never reached as well. If BotWeapSetup
  // fails, for example, BotChatShutdown, BotMoveShutdown and BotGoalShutdown still run, so a
  // shutdown step listed before BotVar_FreeAll must cope with a module that was not set up.
  for (const shutdownStep_t& step : shutdownSteps) {
    // The stopping point is recognised by its function and not by an index, so rows can be added
    // above it without touching this loop.
    if (step.run == BotVar_FreeAll) {
      break;
    }
    step.run();
  }
}

// Order matters here: developer mode is read first because it decides whether the log is opened,
// and both limits are stored before the first module step runs, so the steps can rely on them.
int32_t botLibInitialize() {
  // Running the steps again would rebuild the action records, the weapon table
  // and the other modules' tables under the handles the module holds.
  if (botlib.setUp) {
    botPrint(BOTPRINT_ERROR, "BotLibInitialize: bot library already setup\n");
    return BOTLIB_ERR_ALREADY_SET_UP;
  }
  // For this to have an effect the module must set "bot_developer" through botLibSetVariable
  // before it initializes the library. That entry therefore works without a set-up.
  botSetDeveloper(settingValue(BotVar_GetValue("bot_developer")));
  botlib.setUp = 0;
  botlib.maxEntities = 0;
  botSetMaxClients(0);
  if (botDeveloper()) {
    BotLog_Open("botlib.log");
  }
  botPrint(BOTPRINT_MESSAGE, "------- BotLib Initialization -------\n");
  // The defaults are passed as text and the results come back as floats, hence the conversion
  // through settingValue for both limits.
  botSetMaxClients(settingValue(BotVar_RegisterValue("maxclients", "128")));
  botlib.maxEntities = settingValue(BotVar_RegisterValue("maxentities", "1024"));
  for (const setupStep_t& step : setupSteps) {
    const int32_t code = step.run();
    if (code != BOTLIB_OK) {
      // setUp is still 0 at this point, so after the undo the guarded entries keep refusing and
      // the module may call this function again.
      undoFailedSetUp();
      return code;
    }
  }
  botlib.setUp = 1;
  return BOTLIB_OK;
}

// A second shutdown in a row is refused, so the steps do not run twice for one set-up. After a
// successful shutdown the library can be initialized again.
int32_t botLibShutdown() {
  if (!botlib.setUp) {
    return refuseBeforeSetUp("BotLibShutdown");
  }
  for (const shutdownStep_t& step : shutdownSteps) {
    step.run();
  }
  botlib.setUp = 0;
  // Comes after all the steps, so handles that a module's own shutdown closes are no longer
  // counted as open.
  Precomp_ReportOpenHandles();
  return BOTLIB_OK;
}

// Has no set-up check and reports 0 in every case. Values set before a shutdown do not outlast it,
// since BotVar_FreeAll is one of its steps.
int32_t botLibSetVariable(const char* name, const char* value) {
  BotVar_Set(name, value);
  return 0;
}

// A module's size below 1 would be a fatal error of the bounded copy: copy nothing.
int32_t botLibGetVariable(const char* name, char* buffer, int32_t size) {
  // With a size of 0 or less the buffer stays as the caller left it, and the result is still 0, so
  // the return value does not tell whether anything was copied.
  if (size >= 1) {
    K_strncpyz(buffer, BotVar_GetString(name), size);
  }
  return 0;
}

// Keeps the slot filled with a callable function: the arguments are ignored and the result is 0,
// with or without a set-up.
int32_t botLibSelfTest(int32_t, void*, const float*, const float*) { return 0; }

// Once the library is set up, the result is whatever AAS_WorldFrame returns for this time.
int32_t botStartFrame(float time) {
  if (!botlib.setUp) {
    return refuseBeforeSetUp("BotStartFrame");
  }
  return AAS_WorldFrame(time);
}

int32_t botLoadMap(const char* mapName) {
  if (!botlib.setUp) {
    return refuseBeforeSetUp("BotLoadMap");
  }
  botPrint(BOTPRINT_MESSAGE, "------------ Map Loading ------------\n");
  // The world has to be loaded before the two calls below, which prepare level items and mover
  // kinds for the new map. A failed load returns its code at once and skips them, along with the
  // closing line of the banner.
  const int32_t code = AAS_LoadWorld(mapName);
  if (code != BOTLIB_OK) {
    return code;
  }
  BotGoalCollectLevelItems();
  BotMoveBuildMoverKinds();
  botPrint(BOTPRINT_MESSAGE, "-------------------------------------\n");
  return BOTLIB_OK;
}

int32_t botUpdateEntity(int32_t ent, const botEntityUpdate_t* state) {
  if (!botlib.setUp) {
    return refuseBeforeSetUp("BotUpdateEntity");
  }
  // Valid numbers run from 0 to maxEntities - 1: with a limit of 1024, 1023 is passed on and 1024
  // is refused. The state is not looked at when the number is refused.
  if (ent < 0 || ent >= botlib.maxEntities) {
    botPrint(BOTPRINT_ERROR, "%s: invalid entity number %d, [0, %d]\n", "BotUpdateEntity", ent,
             botlib.maxEntities);
    return BOTLIB_ERR_BAD_ENTITY;
  }
  return AAS_UpdateEntity(ent, state);
}

}  // namespace

// The module's first call into the library. It neither reads nor changes setUp, so it fills the
// table without initializing anything; the module does that afterwards through the
// BotLibInitialize slot.
botlibApi_t* BotLibExchangeTables(int32_t version, const botlibHost_t* host) {
  // The host goes in before the version check because the mismatch message below is itself printed
  // through botPrint, which needs the host table.
  botInstallHost(host);

  // Clearing first means that after a mismatch the table is empty, even if an earlier exchange had
  // filled it.
  botlib.api = {};
  if (version != BOTLIB_API_VERSION) {
    botPrint(BOTPRINT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION, version);
    return nullptr;
  }
  // Designated initializers must follow the declaration order of botlibApi_t, and a slot left out
  // here is value-initialized, which makes a function pointer null. Most slots point straight at
  // module functions, so the setUp check in this file covers only the entries defined above that
  // make it.
  botlib.api = {
      .AAS_EntityInfo = AAS_EntityInfo,
      .AAS_IsReady = AAS_IsReady,
      .AAS_PresenceTypeBoundingBox = AAS_PresenceTypeBoundingBox,
      .AAS_WorldTime = AAS_WorldTime,
      .AAS_PointAreaNum = AAS_PointAreaNum,
      .AAS_ReachAreaIndexAtPoint = AAS_ReachAreaIndexAtPoint,
      .AAS_TraceAreas = AAS_TraceAreas,
      .AAS_AreasInBox = AAS_AreasInBox,
      .AAS_AreaInfo = AAS_AreaInfo,
      .AAS_BspContents = AAS_BspContents,
      .AAS_BspNextEntity = AAS_BspNextEntity,
      .AAS_BspEntityValue = AAS_BspEntityValue,
      .AAS_BspEntityVector = AAS_BspEntityVector,
      .AAS_BspEntityFloat = AAS_BspEntityFloat,
      .AAS_BspEntityInt = AAS_BspEntityInt,
      .AAS_AreaReachability = AAS_AreaReachability,
      .AAS_AreaTravelTimeToGoalArea = AAS_AreaTravelTimeToGoalArea,
      .AAS_EnableRoutingArea = AAS_EnableRoutingArea,
      .AAS_ForecastRoute = AAS_ForecastRoute,
      .AAS_FindDetourGoals = AAS_FindDetourGoals,
      .AAS_InLiquid = AAS_InLiquid,
      .AAS_PredictEntityMovement = AAS_PredictEntityMovement,
      .BotActCommand = BotActCommand,
      .BotActSay = BotActSay,
      .BotActSayTeam = BotActSayTeam,
      .BotActAction = BotActAction,
      .BotActGesture = BotActGesture,
      .BotActTalk = BotActTalk,
      .BotActAttack = BotActAttack,
      .BotActUse = BotActUse,
      .BotActRespawn = BotActRespawn,
      .BotActMoveUp = BotActMoveUp,
      .BotActMoveDown = BotActMoveDown,
      .BotActMoveForward = BotActMoveForward,
      .BotActMoveBack = BotActMoveBack,
      .BotActMoveLeft = BotActMoveLeft,
      .BotActMoveRight = BotActMoveRight,
      .BotActCrouch = BotActCrouch,
      .BotActSelectWeapon = BotActSelectWeapon,
      .BotActJump = BotActJump,
      .BotActDelayedJump = BotActDelayedJump,
      .BotActMove = BotActMove,
      .BotActView = BotActView,
      .BotActEndFrame = BotActEndFrame,
      .BotActGetInput = BotActGetInput,
      .BotActResetInput = BotActResetInput,
      .BotCharLoad = BotCharLoad,
      .BotCharRelease = BotCharRelease,
      .BotCharFloat = BotCharFloat,
      .BotCharFloatClamped = BotCharFloatClamped,
      .BotCharInt = BotCharInt,
      .BotCharIntClamped = BotCharIntClamped,
      .BotCharString = BotCharString,
      .BotChatNewState = BotChatNewState,
      .BotChatReleaseState = BotChatReleaseState,
      .BotChatPushConsoleMessage = BotChatPushConsoleMessage,
      .BotChatDropConsoleMessage = BotChatDropConsoleMessage,
      .BotChatPeekConsoleMessage = BotChatPeekConsoleMessage,
      .BotChatConsoleMessageCount = BotChatConsoleMessageCount,
      .BotChatPickInitial = BotChatPickInitial,
      .BotChatInitialCount = BotChatInitialCount,
      .BotChatPickReply = BotChatPickReply,
      .BotChatPendingLength = BotChatPendingLength,
      .BotChatSend = BotChatSend,
      .BotChatTakeMessage = BotChatTakeMessage,
      .BotChatFindSubstring = BotChatFindSubstring,
      .BotChatMatchTemplates = BotChatMatchTemplates,
      .BotMatchVariable = BotMatchVariable,
      .BotChatCleanWhiteSpace = BotChatCleanWhiteSpace,
      .BotChatApplySynonyms = BotChatApplySynonyms,
      .BotChatReadFile = BotChatReadFile,
      .BotChatAssignGender = BotChatAssignGender,
      .BotChatAssignName = BotChatAssignName,
      .BotGoalClearState = BotGoalClearState,
      .BotGoalClearAvoidGoals = BotGoalClearAvoidGoals,
      .BotGoalDropAvoidGoal = BotGoalDropAvoidGoal,
      .BotGoalStackPush = BotGoalStackPush,
      .BotGoalStackPop = BotGoalStackPop,
      .BotGoalClearStack = BotGoalClearStack,
      .BotGoalLogAvoidGoals = BotGoalLogAvoidGoals,
      .BotGoalLogStack = BotGoalLogStack,
      .BotGoalItemName = BotGoalItemName,
      .BotGoalTop = BotGoalTop,
      .BotGoalSecond = BotGoalSecond,
      .BotGoalPickLongTermItem = BotGoalPickLongTermItem,
      .BotGoalPickNearbyItem = BotGoalPickNearbyItem,
      .BotGoalReached = BotGoalReached,
      .BotGoalItemGoneFromView = BotGoalItemGoneFromView,
      .BotGoalFindLevelItem = BotGoalFindLevelItem,
      .BotGoalNextCampSpot = BotGoalNextCampSpot,
      .BotGoalMapLocation = BotGoalMapLocation,
      .BotGoalAvoidTimeLeft = BotGoalAvoidTimeLeft,
      .BotGoalAvoidFor = BotGoalAvoidFor,
      .BotGoalCollectLevelItems = BotGoalCollectLevelItems,
      .BotGoalTrackDroppedItems = BotGoalTrackDroppedItems,
      .BotGoalLoadWeights = BotGoalLoadWeights,
      .BotGoalFreeWeights = BotGoalFreeWeights,
      .BotGoalBreedWeights = BotGoalBreedWeights,
      .BotGoalSaveWeights = BotGoalSaveWeights,
      .BotGoalMutateWeights = BotGoalMutateWeights,
      .BotGoalNewState = BotGoalNewState,
      .BotGoalReleaseState = BotGoalReleaseState,
      .BotMoveClearState = BotMoveClearState,
      .BotMoveTowardGoal = BotMoveTowardGoal,
      .BotMoveAlongDirection = BotMoveAlongDirection,
      .BotMoveClearAvoidReach = BotMoveClearAvoidReach,
      .BotMoveEndLastAvoidReach = BotMoveEndLastAvoidReach,
      .BotMoveRoutingArea = BotMoveRoutingArea,
      .BotMoveLookTarget = BotMoveLookTarget,
      .BotMoveFirstVisiblePoint = BotMoveFirstVisiblePoint,
      .BotMoveNewState = BotMoveNewState,
      .BotMoveReleaseState = BotMoveReleaseState,
      .BotMoveSeedState = BotMoveSeedState,
      .BotMoveAvoidSpot = BotMoveAvoidSpot,
      .BotWeapBestFight = BotWeapBestFight,
      .BotWeapInfo = BotWeapInfo,
      .BotWeapLoadWeights = BotWeapLoadWeights,
      .BotWeapNewState = BotWeapNewState,
      .BotWeapReleaseState = BotWeapReleaseState,
      .BotWeapClearState = BotWeapClearState,
      .GeneticParentsAndChildSelection = GeneticParentsAndChildSelection,
      .BotLibInitialize = botLibInitialize,
      .BotLibShutdown = botLibShutdown,
      .BotLibSetVariable = botLibSetVariable,
      .BotLibGetVariable = botLibGetVariable,
      .Precomp_DefineGlobal = Precomp_DefineGlobal,
      .Precomp_OpenHandle = Precomp_OpenHandle,
      .Precomp_CloseHandle = Precomp_CloseHandle,
      .Precomp_HandleToken = Precomp_HandleToken,
      .Precomp_HandlePosition = Precomp_HandlePosition,
      .BotStartFrame = botStartFrame,
      .BotLoadMap = botLoadMap,
      .BotUpdateEntity = botUpdateEntity,
      .BotLibSelfTest = botLibSelfTest,
  };
  return &botlib.api;
}
