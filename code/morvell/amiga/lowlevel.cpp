// The joyport and processor stand-ins: scripted values, an empty port and a G4-like
// processor by default.
// May call: the C++ library only.
#include "morvell/amiga/lowlevel.h"

namespace amiga {

namespace {

const cpuInfo_t defaultCpu = {3, 6, true, 1000000000ull, 32768, 262144, 0, "PowerPC 7410", "1.2"};

struct lowLevelState_t {
  uint32_t ports[2] = {JP_TYPE_NOTAVAIL, JP_TYPE_NOTAVAIL};
  cpuInfo_t cpu = defaultCpu;
};
lowLevelState_t& state() {
  static lowLevelState_t s;
  return s;
}

}  // namespace

uint32_t ReadJoyPort(uint32_t port) { return port < 2 ? state().ports[port] : JP_TYPE_NOTAVAIL; }
cpuInfo_t GetCPUInfo() { return state().cpu; }
uint32_t& JoyPortState(uint32_t port) { return state().ports[port & 1]; }
cpuInfo_t& CpuRecord() { return state().cpu; }
void ResetLowLevel() { state() = lowLevelState_t{}; }

}  // namespace amiga
