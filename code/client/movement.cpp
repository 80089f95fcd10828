// Turning and movement of a user command from the buttons' held fractions, the mouse
// motion gathered since the last command and the joystick axes; and where raw mouse
// motion and joystick axis events go.
// May call: the cvar store, printing, the error routine, the client's records and the
// input peers (key focus, the modules' mouse entries).
#include <cmath>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

// Focus bits are tested with a mask in CL_HandleMouseMotion, so both may be set at once; the UI
// bit is checked first and wins.
constexpr int32_t FOCUS_UI = 2;
constexpr int32_t FOCUS_CGAME = 8;

float cvarFloat(const char* name) { return Cvar_ReadFloat(name); }

// Saturates to the signed byte range of the command's move fields. A bare cast would wrap: 200
// would become -56, a full push turned into a move the other way, where this gives 127.
int8_t clampMove(int32_t value) {
  if (value < -128) {
    return -128;
  }
  return static_cast<int8_t>(value > 127 ? 127 : value);
}

bool held(inputButtonId_t id) { return clButton(id).isDown != 0; }
float fraction(inputButtonId_t id) { return IN_ButtonHeldFraction(&clButton(id)); }

// Running is the default with cl_run 1; "+speed" turns it the other way.
bool running() { return clButton(BUTTON_ID_SPEED).isDown != Cvar_ReadInteger("cl_run"); }

// Turning is scaled by the real frame time in seconds, so a held key turns at the same rate
// whatever the frame rate. A 16 ms frame gives 0.016, and a yaw speed of 100 then turns 1.6 for a
// key held the whole frame.
float angleSpeed() {
  float speed = 0.001f * static_cast<float>(clHost().realFrameMsec);
  if (held(BUTTON_ID_SPEED)) {
    speed *= cvarFloat("cl_anglespeedkey");
  }
  return speed;
}

// The joystick cvars name an axis 0..15 (their range is set at registration); a value
// set around that range still never indexes outside the axes.
int32_t axisValue(const char* axisCvar) {
  const int32_t axis = Cvar_ReadInteger(axisCvar);
  if (axis < 0 || axis >= JOYSTICK_AXIS_COUNT) {
    return 0;
  }
  return clLevel().joystickAxes[axis];
}

}  // namespace

// Changes the view angles directly and leaves the command alone. With strafe held, left and right
// are skipped here because CL_MoveFromKeys uses them as sideways movement instead.
void CL_TurnFromKeys() {
  float* angles = clLevel().viewAngles;
  const float speed = angleSpeed();
  if (!held(BUTTON_ID_STRAFE)) {
    const float yawSpeed = cvarFloat("cl_yawspeed");
    angles[1] -= speed * yawSpeed * fraction(BUTTON_ID_RIGHT);
    angles[1] += speed * yawSpeed * fraction(BUTTON_ID_LEFT);
  }
  const float pitchSpeed = cvarFloat("cl_pitchspeed");
  angles[0] -= speed * pitchSpeed * fraction(BUTTON_ID_LOOKUP);
  angles[0] += speed * pitchSpeed * fraction(BUTTON_ID_LOOKDOWN);
}

// Overwrites all three move fields, while the mouse and joystick functions add to what they find
// there. It has to run before them, or their contribution is lost.
void CL_MoveFromKeys(userCmd_t* cmd) {
  int32_t moveSpeed;
  if (running()) {
    moveSpeed = 127;
    cmd->buttons &= ~BUTTON_WALKING;
  } else {
    moveSpeed = 64;
    cmd->buttons |= BUTTON_WALKING;
  }
  const auto speed = static_cast<float>(moveSpeed);
  int32_t side = 0;
  // The turn keys and the move keys can add up: right and moveright both fully held while running
  // give 254. The sum stays in 32 bits until clampMove brings it to 127.
  if (held(BUTTON_ID_STRAFE)) {
    side = static_cast<int32_t>(static_cast<float>(side) + speed * fraction(BUTTON_ID_RIGHT));
    side = static_cast<int32_t>(static_cast<float>(side) - speed * fraction(BUTTON_ID_LEFT));
  }
  side = static_cast<int32_t>(static_cast<float>(side) + speed * fraction(BUTTON_ID_MOVERIGHT));
  side = static_cast<int32_t>(static_cast<float>(side) - speed * fraction(BUTTON_ID_MOVELEFT));
  int32_t up = static_cast<int32_t>(speed * fraction(BUTTON_ID_MOVEUP));
  up = static_cast<int32_t>(static_cast<float>(up) - speed * fraction(BUTTON_ID_MOVEDOWN));
  int32_t forward = static_cast<int32_t>(speed * fraction(BUTTON_ID_FORWARD));
  forward = static_cast<int32_t>(static_cast<float>(forward) - speed * fraction(BUTTON_ID_BACK));
  cmd->moveForward = clampMove(forward);
  cmd->moveRight = clampMove(side);
  cmd->moveUp = clampMove(up);
}

void CL_MoveFromMouse(userCmd_t* cmd) {
  clientLevel_t& level = clLevel();
  const int32_t slot = level.mouseSlot & 1;
  float mx;
  float my;
  // Filtering averages this command's motion with the previous one's, so 10 after 4 gives 7;
  // without it only the current slot counts.
  if (Cvar_ReadInteger("m_filter") != 0) {
    mx = static_cast<float>(level.mouseDeltaX[0] + level.mouseDeltaX[1]) * 0.5f;
    my = static_cast<float>(level.mouseDeltaY[0] + level.mouseDeltaY[1]) * 0.5f;
  } else {
    mx = static_cast<float>(level.mouseDeltaX[slot]);
    my = static_cast<float>(level.mouseDeltaY[slot]);
  }
  // Flip before the early return, so a command without motion also moves on. The slot just read is
  // kept as the next command's filter history; the other is cleared to gather new motion.
  level.mouseSlot = slot ^ 1;
  level.mouseDeltaX[slot ^ 1] = 0;
  level.mouseDeltaY[slot ^ 1] = 0;
  if (mx == 0.0f && my == 0.0f) {
    return;
  }

  const float sensitivity = cvarFloat("sensitivity");
  const float accel = cvarFloat("cl_mouseAccel");
  // A zero frame time counts as 1 ms, since the rates below divide by it.
  const auto frameMsec = static_cast<float>(clCommandClock().commandFrameMsec == 0 ? 1 : clCommandClock().commandFrameMsec);
  if (accel == 0.0f) {
    mx *= sensitivity;
    my *= sensitivity;
  } else if (Cvar_ReadInteger("cl_mouseAccelStyle") == 0) {
    // Both axes share one factor, so acceleration keeps the direction of the motion. A motion of 3
    // and 4 over 10 ms has rate 0.5; with sensitivity 5 and accel 2 the factor is 6.
    const float rate = std::sqrt(mx * mx + my * my) / frameMsec;
    const float accelSensitivity = sensitivity + rate * accel;
    mx *= accelSensitivity;
    my *= accelSensitivity;
    if (Cvar_ReadInteger("cl_showmouserate") != 0) {
      Com_PrintMessage("rate: %f, accelSensitivity: %f\n", rate, accelSensitivity);
    }
  } else {
    // The offset's range (0.001 .. 50000) is set at registration, so it never divides
    // by zero.
    const float offset = cvarFloat("cl_mouseAccelOffset");
    // Here each axis accelerates by itself. The power is taken of the absolute rate, as a negative
    // base with a fractional exponent gives NaN, and the sign is put back below. With mx -20, 10
    // ms and offset 2, the power is 1 and mx becomes sensitivity * -22.
    const float rateX = std::fabs(mx) / frameMsec;
    const float rateY = std::fabs(my) / frameMsec;
    const float powX = std::pow(rateX / offset, accel);
    const float powY = std::pow(rateY / offset, accel);
    mx = sensitivity * (mx + (mx < 0.0f ? -1.0f : 1.0f) * powX * offset);
    my = sensitivity * (my + (my < 0.0f ? -1.0f : 1.0f) * powY * offset);
    if (Cvar_ReadInteger("cl_showmouserate") != 0) {
      Com_PrintMessage("ratex: %f, ratey: %f, powx: %f, powy: %f\n", rateX, rateY, powX, powY);
    }
  }
  // Applied after acceleration, so the scale does not alter the measured rate.
  mx *= level.sensitivityScale;
  my *= level.sensitivityScale;

  const bool strafing = held(BUTTON_ID_STRAFE);
  if (strafing) {
    cmd->moveRight = clampMove(static_cast<int32_t>(static_cast<float>(cmd->moveRight) + cvarFloat("m_side") * mx));
  } else {
    level.viewAngles[1] -= cvarFloat("m_yaw") * mx;
  }
  // Strafe takes precedence over both look settings: while it is held, vertical motion moves
  // forward or back and never pitches the view.
  if ((CL_MouseLooking() != 0 || Cvar_ReadInteger("cl_freelook") != 0) && !strafing) {
    level.viewAngles[0] += cvarFloat("m_pitch") * my;
  } else {
    cmd->moveForward = clampMove(static_cast<int32_t>(static_cast<float>(cmd->moveForward) - cvarFloat("m_forward") * my));
  }
}

void CL_MoveFromJoystick(userCmd_t* cmd) {
  clientLevel_t& level = clLevel();
  const float yawValue = cvarFloat("j_yaw") * static_cast<float>(axisValue("j_yaw_axis"));
  const float sideValue = cvarFloat("j_side") * static_cast<float>(axisValue("j_side_axis"));
  const float forwardValue = cvarFloat("j_forward") * static_cast<float>(axisValue("j_forward_axis"));
  const float pitchValue = cvarFloat("j_pitch") * static_cast<float>(axisValue("j_pitch_axis"));
  const float upValue = cvarFloat("j_up") * static_cast<float>(axisValue("j_up_axis"));
  // The walking bit is only ever set here; clearing it is left to CL_MoveFromKeys.
  if (!running()) {
    cmd->buttons |= BUTTON_WALKING;
  }
  const float speed = angleSpeed();
  // Strafe swaps the roles of the yaw and side axes. The angle part is scaled by frame time, while
  // the move part is a level for the whole command and is not.
  if (!held(BUTTON_ID_STRAFE)) {
    level.viewAngles[1] += speed * yawValue;
    cmd->moveRight = clampMove(cmd->moveRight + static_cast<int32_t>(sideValue));
  } else {
    level.viewAngles[1] += speed * sideValue;
    cmd->moveRight = clampMove(cmd->moveRight + static_cast<int32_t>(yawValue));
  }
  // Mouse looking swaps the forward and pitch axes in the same way. Unlike the mouse path,
  // cl_freelook has no say here.
  if (CL_MouseLooking() != 0) {
    level.viewAngles[0] += speed * forwardValue;
    cmd->moveForward = clampMove(cmd->moveForward + static_cast<int32_t>(pitchValue));
  } else {
    level.viewAngles[0] += speed * pitchValue;
    cmd->moveForward = clampMove(cmd->moveForward + static_cast<int32_t>(forwardValue));
  }
  cmd->moveUp = clampMove(cmd->moveUp + static_cast<int32_t>(upValue));
}

void CL_HandleMouseMotion(int32_t dx, int32_t dy) {
  const int32_t focus = clInputPeers().Key_GetFocusMask();
  if (focus & FOCUS_UI) {
    clInputPeers().uiMouseEvent(dx, dy);
  } else if (focus & FOCUS_CGAME) {
    clInputPeers().cgameMouseEvent(dx, dy);
  } else {
    clientLevel_t& level = clLevel();
    // Several events may arrive between two commands, so they are summed in the slot that
    // CL_MoveFromMouse reads next.
    const int32_t slot = level.mouseSlot & 1;
    level.mouseDeltaX[slot] += dx;
    level.mouseDeltaY[slot] += dy;
  }
}

void CL_JoystickEvent(int32_t axis, int32_t value) {
  if (axis < 0 || axis >= JOYSTICK_AXIS_COUNT) {
    Com_RaiseError(ERRKIND_DROP, "CL_JoystickEvent: bad axis %i", axis);
  }
  // An axis value is a position, not a motion: it replaces the old one and stays in effect for
  // each later command until another event changes it.
  clLevel().joystickAxes[axis] = value;
}
