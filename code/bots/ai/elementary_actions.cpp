// Elementary actions: one input record per bot client, set by the record actions
// and collected once a frame by the server-game module, and the command actions,
// which run at once as the bot client's text commands.
// May call: the library allocator and run state; the engine only through the host table.
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

struct actionState_t {
  botControls_t* records;  // hunk: the engine frees it with its hunk
  int32_t count;
};

actionState_t actions = {};

// The client's record, or null (reported) for a number the module should not have
// passed: the array holds maxclients records and nothing around them is ours.
botControls_t* record(int32_t client, const char* caller) {
  if (client < 0 || client >= actions.count) {
    botPrint(BOTPRINT_ERROR, "%s: invalid client number %d, [0, %d]\n", caller, client, actions.count);
    return nullptr;
  }
  return &actions.records[client];
}

void setBits(int32_t client, int32_t bits, const char* caller) {
  if (botControls_t* r = record(client, caller)) {
    r->actionBits |= bits;
  }
}

// A jump asked for in the frame after a jump clears instead, so it alternates.
void jumpBit(int32_t client, int32_t bit, const char* caller) {
  if (botControls_t* r = record(client, caller)) {
    if (r->actionBits & BOTINPUT_JUMPED_LAST_FRAME) {
      r->actionBits &= ~bit;
    } else {
      r->actionBits |= bit;
    }
  }
}

void sendCommand(int32_t client, const char* caller, const char* text) {
  if (record(client, caller)) {
    botHost().SendClientCommand(client, text);
  }
}

}  // namespace

// ---- Command actions ----

void BotActCommand(int32_t client, const char* command) { sendCommand(client, "BotActCommand", command); }

void BotActSay(int32_t client, const char* text) { sendCommand(client, "BotActSay", K_FormatTemp("say %s", text)); }

void BotActSayTeam(int32_t client, const char* text) {
  sendCommand(client, "BotActSayTeam", K_FormatTemp("say_team %s", text));
}

void BotActTell(int32_t client, int32_t target, const char* text) {
  sendCommand(client, "BotActTell", K_FormatTemp("tell %d, %s", target, text));
}

void BotActUseItem(int32_t client, const char* item) {
  sendCommand(client, "BotActUseItem", K_FormatTemp("use %s", item));
}

void BotActDropItem(int32_t client, const char* item) {
  sendCommand(client, "BotActDropItem", K_FormatTemp("drop %s", item));
}

void BotActUseInventory(int32_t client, const char* item) {
  sendCommand(client, "BotActUseInventory", K_FormatTemp("invuse %s", item));
}

void BotActDropInventory(int32_t client, const char* item) {
  sendCommand(client, "BotActDropInventory", K_FormatTemp("invdrop %s", item));
}

// ---- Record actions ----

void BotActAction(int32_t client, int32_t bits) { setBits(client, bits, "BotActAction"); }
void BotActGesture(int32_t client) { setBits(client, BOTINPUT_GESTURE, "BotActGesture"); }
void BotActTalk(int32_t client) { setBits(client, BOTINPUT_TALK, "BotActTalk"); }
void BotActAttack(int32_t client) { setBits(client, BOTINPUT_ATTACK, "BotActAttack"); }
void BotActUse(int32_t client) { setBits(client, BOTINPUT_USE, "BotActUse"); }
void BotActRespawn(int32_t client) { setBits(client, BOTINPUT_RESPAWN, "BotActRespawn"); }
void BotActMoveUp(int32_t client) { setBits(client, BOTINPUT_MOVE_UP, "BotActMoveUp"); }
void BotActMoveDown(int32_t client) { setBits(client, BOTINPUT_MOVE_DOWN, "BotActMoveDown"); }
void BotActMoveForward(int32_t client) { setBits(client, BOTINPUT_FORWARD, "BotActMoveForward"); }
void BotActMoveBack(int32_t client) { setBits(client, BOTINPUT_BACK, "BotActMoveBack"); }
void BotActMoveLeft(int32_t client) { setBits(client, BOTINPUT_LEFT, "BotActMoveLeft"); }
void BotActMoveRight(int32_t client) { setBits(client, BOTINPUT_RIGHT, "BotActMoveRight"); }
void BotActCrouch(int32_t client) { setBits(client, BOTINPUT_CROUCH, "BotActCrouch"); }
void BotActWalk(int32_t client) { setBits(client, BOTINPUT_WALK, "BotActWalk"); }
void BotActJump(int32_t client) { jumpBit(client, BOTINPUT_JUMP, "BotActJump"); }
void BotActDelayedJump(int32_t client) { jumpBit(client, BOTINPUT_DELAYED_JUMP, "BotActDelayedJump"); }

void BotActSelectWeapon(int32_t client, int32_t weapon) {
  if (botControls_t* r = record(client, "BotActSelectWeapon")) {
    r->weaponNum = weapon;
  }
}

void BotActMove(int32_t client, const float dir[3], float speed) {
  if (botControls_t* r = record(client, "BotActMove")) {
    std::memcpy(r->moveDir, dir, sizeof(r->moveDir));
    // Written so that NaN stays out of the record too: it fails both tests.
    r->moveSpeed = speed > 400 ? 400 : (speed >= -400 ? speed : -400);
  }
}

void BotActView(int32_t client, const float angles[3]) {
  if (botControls_t* r = record(client, "BotActView")) {
    std::memcpy(r->lookAngles, angles, sizeof(r->lookAngles));
  }
}

// ---- Frames ----

void BotActEndFrame(int32_t) {}

void BotActGetInput(int32_t client, botControls_t* out, float thinkTime) {
  botControls_t* r = record(client, "BotActGetInput");
  if (!r) {
    // Whatever the caller's buffer held must not reach the module as a record.
    *out = {};
    return;
  }
  r->thinkTime = thinkTime;
  *out = *r;
}

void BotActResetInput(int32_t client) {
  if (botControls_t* r = record(client, "BotActResetInput")) {
    r->thinkTime = 0;
    r->moveDir[0] = r->moveDir[1] = r->moveDir[2] = 0;
    r->moveSpeed = 0;
    r->actionBits = (r->actionBits & BOTINPUT_JUMP) ? BOTINPUT_JUMPED_LAST_FRAME : 0;
  }
}

int32_t BotActSetup() {
  const int32_t clients = botMaxClients();
  const int64_t bytes = static_cast<int64_t>(clients) * static_cast<int64_t>(sizeof(botControls_t));
  actions = {};
  if (clients <= 0 || bytes > INT32_MAX) {
    botPrint(BOTPRINT_ERROR, "BotActSetup: no input records for maxclients %d\n", clients);
    return BOTLIB_OK;
  }
  actions.records = static_cast<botControls_t*>(BotMem_HunkAllocZeroed(static_cast<int32_t>(bytes)));
  actions.count = actions.records ? clients : 0;
  return BOTLIB_OK;
}

void BotActShutdown() {
  BotMem_Free(actions.records);
  actions = {};
}
