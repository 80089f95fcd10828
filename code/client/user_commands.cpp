// Making one user command per client frame from the input state: the action buttons,
// the key-focus flags, movement from keys, mouse and joystick, the pitch limit, and
// the view angles in the wire's 16-bit form.
// May call: the cvar store, the core's frame clock, the client's records, the input
// peers (key focus, held keys) and the movement steps.
#include <cmath>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

commandClock_t commandClock;

// The largest pitch change one command may carry, in degrees.
constexpr float PITCH_STEP_LIMIT = 90.0f;

// Truncated toward zero, then the low 16 bits. The remainder by 65536 first gives the
// same bits and keeps a view turned round many times from overflowing the conversion.
int32_t angleToShort(float degrees) {
  if (!std::isfinite(degrees)) {
    return 0;
  }
  const double units = std::fmod(static_cast<double>(degrees * 65536.0f / 360.0f), 65536.0);
  return static_cast<int32_t>(units) & 0xFFFF;
}

// The action buttons held or pressed since the last command, and the key-focus flags.
void CL_CollectButtonBits(userCmd_t* cmd) {
  for (int32_t k = 0; k < ACTION_BUTTON_COUNT; k++) {
    inputButton_t& button = clButton(static_cast<inputButtonId_t>(BUTTON_ID_ACTION0 + k));
    if (button.isDown || button.pressedSinceSent) {
      cmd->buttons |= 1 << k;
    }
    button.pressedSinceSent = 0;
  }
  const int32_t focus = clInputPeers().Key_GetFocusMask();
  if (focus != 0) {
    cmd->buttons |= BUTTON_TALK;
  }
  if (clInputPeers().heldKeyCount() != 0 && focus == 0) {
    cmd->buttons |= BUTTON_ANY;
  }
}

// The server time, the weapon and the view angles in the wire's form.
void CL_FinishUserCmd(userCmd_t* cmd) {
  const clientLevel_t& level = clLevel();
  cmd->serverTime = level.serverTime;
  cmd->weapon = static_cast<uint8_t>(level.weaponChoice & 0xFF);
  for (int32_t i = 0; i < 3; i++) {
    cmd->angles[i] = angleToShort(level.viewAngles[i]);
  }
}

}  // namespace

commandClock_t& clCommandClock() { return commandClock; }

userCmd_t CL_AssembleUserCmd() {
  clientLevel_t& level = clLevel();
  const float oldPitch = level.viewAngles[0];
  CL_TurnFromKeys();

  userCmd_t cmd{};
  CL_CollectButtonBits(&cmd);
  CL_MoveFromKeys(&cmd);
  CL_MoveFromMouse(&cmd);
  CL_MoveFromJoystick(&cmd);

  float& pitch = level.viewAngles[0];
  if (pitch - oldPitch > PITCH_STEP_LIMIT) {
    pitch = oldPitch + PITCH_STEP_LIMIT;
  } else if (oldPitch - pitch > PITCH_STEP_LIMIT) {
    pitch = oldPitch - PITCH_STEP_LIMIT;
  }
  CL_FinishUserCmd(&cmd);
  // The cl_debugMove graph of the yaw or pitch change is drawn here once the screen's
  // debug graph exists.
  return cmd;
}
