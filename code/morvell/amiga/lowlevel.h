// Stand-in for lowlevel.library's joyport read and exec.library's processor query,
// both scripted by tests.
#pragma once

#include <cstdint>
#include <string>

namespace amiga {

constexpr uint32_t JP_TYPE_MASK = 0xF0000000;
constexpr uint32_t JP_TYPE_NOTAVAIL = 0x00000000;
constexpr uint32_t JP_TYPE_GAMECTLR = 0x10000000;
constexpr uint32_t JP_TYPE_MOUSE = 0x20000000;
constexpr uint32_t JP_TYPE_JOYSTK = 0x30000000;
constexpr uint32_t JP_TYPE_UNKNOWN = 0x40000000;
constexpr uint32_t JPF_BUTTON_BLUE = 1u << 23;
constexpr uint32_t JPF_BUTTON_RED = 1u << 22;
constexpr uint32_t JPF_BUTTON_YELLOW = 1u << 21;
constexpr uint32_t JPF_BUTTON_GREEN = 1u << 20;
constexpr uint32_t JPF_BUTTON_FORWARD = 1u << 19;
constexpr uint32_t JPF_BUTTON_REVERSE = 1u << 18;
constexpr uint32_t JPF_BUTTON_PLAY = 1u << 17;
constexpr uint32_t JPF_JOY_UP = 1u << 3;
constexpr uint32_t JPF_JOY_DOWN = 1u << 2;
constexpr uint32_t JPF_JOY_LEFT = 1u << 1;
constexpr uint32_t JPF_JOY_RIGHT = 1u << 0;

// The state of game port 0 or 1.
uint32_t ReadJoyPort(uint32_t port);

struct cpuInfo_t {
  uint32_t family;  // 1-7, else unknown
  uint32_t model;   // 1-21, else unknown
  bool altivec;
  uint64_t speedHz;
  uint32_t l1Bytes, l2Bytes, l3Bytes;
  std::string name;
  std::string version;
};
cpuInfo_t GetCPUInfo();

// Test seams.
uint32_t& JoyPortState(uint32_t port);
cpuInfo_t& CpuRecord();
void ResetLowLevel();

}  // namespace amiga
