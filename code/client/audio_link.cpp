// The positional-audio link: the listener's place handed to an external voice-chat
// program through a shared record of its published layout. This platform offers no
// shared record, so linking succeeds and holds none, and every update is skipped; the
// writers still know the layout, for a platform that can attach one.
#include <cstring>

#include "client_internal.h"
#include "client_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "system/system.h"

namespace {

// Offsets in the shared record; values in the host's order, as the other program on
// the same machine reads them.
constexpr int32_t AT_VERSION = 0;
constexpr int32_t AT_TICK = 4;
constexpr int32_t AT_AVATAR_POSITION = 8;
constexpr int32_t AT_AVATAR_FRONT = 20;
constexpr int32_t AT_AVATAR_TOP = 32;
constexpr int32_t AT_CAMERA_POSITION = 1068;
constexpr int32_t AT_CAMERA_FRONT = 1080;
constexpr int32_t AT_CAMERA_TOP = 1092;
constexpr int32_t AT_IDENTITY = 1104;
constexpr int32_t IDENTITY_BYTES = 256;
constexpr int32_t AT_CONTEXT_LENGTH = 2128;
constexpr int32_t AT_CONTEXT = 2132;
constexpr int32_t CONTEXT_BYTES = 256;
constexpr int32_t AT_DESCRIPTION = 2388;
constexpr int32_t DESCRIPTION_BYTES = 2048;
static_assert(AT_DESCRIPTION + DESCRIPTION_BYTES == MUMBLE_RECORD_BYTES, "the link record's layout");
static_assert(AT_CONTEXT + CONTEXT_BYTES == AT_DESCRIPTION);
static_assert(AT_IDENTITY + IDENTITY_BYTES + 768 == AT_CONTEXT_LENGTH);

uint8_t* record = nullptr;

void putWord(int32_t at, uint32_t value) { std::memcpy(record + at, &value, 4); }
void putVector(int32_t at, const float* v) { std::memcpy(record + at, v, 12); }

// Copies text with its terminator, cut to fit `bytes` (always terminated).
void putText(int32_t at, int32_t bytes, const char* text) {
  const size_t length = strnlen(text, static_cast<size_t>(bytes) - 1);
  std::memcpy(record + at, text, length);
  record[at + static_cast<int32_t>(length)] = 0;
}

}  // namespace

int32_t Mumble_Attach(const char* /*applicationName*/) {
  // No shared record can be had here: the link counts as made and holds nothing.
  return 0;
}

bool Mumble_IsAttached() { return record != nullptr; }

void Mumble_UpdatePositionAndCamera(const float* avatarPosition, const float* avatarFront, const float* avatarTop,
                                    const float* cameraPosition, const float* cameraFront, const float* cameraTop) {
  if (record == nullptr) {
    return;
  }
  putWord(AT_VERSION, 2);
  putWord(AT_TICK, static_cast<uint32_t>(Sys_ElapsedMsec()));
  putVector(AT_AVATAR_POSITION, avatarPosition);
  putVector(AT_AVATAR_FRONT, avatarFront);
  putVector(AT_AVATAR_TOP, avatarTop);
  putVector(AT_CAMERA_POSITION, cameraPosition);
  putVector(AT_CAMERA_FRONT, cameraFront);
  putVector(AT_CAMERA_TOP, cameraTop);
}

void Mumble_UpdatePosition(const float* position, const float* front, const float* top) {
  Mumble_UpdatePositionAndCamera(position, front, top, position, front, top);
}

void Mumble_SetIdentity(const char* identity) {
  if (record != nullptr) {
    putText(AT_IDENTITY, IDENTITY_BYTES, identity);
  }
}

void Mumble_SetContext(const uint8_t* context, int32_t length) {
  if (record == nullptr) {
    return;
  }
  const int32_t kept = length < 0 ? 0 : (length > CONTEXT_BYTES ? CONTEXT_BYTES : length);
  putWord(AT_CONTEXT_LENGTH, static_cast<uint32_t>(kept));
  std::memcpy(record + AT_CONTEXT, context, static_cast<size_t>(kept));
}

void Mumble_SetDescription(const char* description) {
  if (record != nullptr) {
    putText(AT_DESCRIPTION, DESCRIPTION_BYTES, description);
  }
}

void Mumble_Detach() { record = nullptr; }

void CL_LinkPositionalAudio() {
  if (Cvar_ReadInteger("cl_useMumble") == 0 || Mumble_IsAttached()) {
    return;
  }
  const int32_t result = Mumble_Attach("Corvane");
  Com_PrintMessage("Mumble: Linking to Mumble application %s\n", result == 0 ? "ok" : "failed");
}

void CL_UnlinkPositionalAudio() {
  if (Cvar_ReadInteger("cl_useMumble") != 0 && Mumble_IsAttached()) {
    Com_PrintMessage("Mumble: Unlinking from Mumble application\n");
    Mumble_Detach();
  }
}

void CL_UpdatePositionalAudio(const float* origin, const float* forward, const float* up) {
  const float scale = Cvar_ReadFloat("cl_mumbleScale");
  const float position[3] = {origin[0] * scale, origin[1] * scale, origin[2] * scale};
  Mumble_UpdatePosition(position, forward, up);
}

void Mumble_AttachRecordForTests(uint8_t* shared) { record = shared; }
