// Hunk memory: one block filled from both ends, permanent allocations from one end
// and temporary blocks from the other, cleared or rewound at map changes.
// May call: the error routine and printing, the zone (before the hunk exists), the
// cvar store, the command table, the core's file calls (whole-file buffers still
// out), and the clear hooks that what lives in the hunk
// (the modules) installed.
#include "core/hunk.h"

#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/file_calls.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "memory_internal.h"

namespace {

// The header in front of every temporary block.
struct hunkTempHeader_t {
  uint32_t magic;  // HUNK_TEMP_MAGIC while live, HUNK_TEMP_FREED once freed
  int32_t size;    // the whole block, header included
};
static_assert(sizeof(hunkTempHeader_t) == 8, "temporary block header");

constexpr int32_t HUNK_ALIGN = 32;

struct hunkState_t {
  void* allocation;      // as the platform returned it
  unsigned char* data;   // the allocation rounded up to HUNK_ALIGN
  int32_t total;
  hunkEnd_t low;
  hunkEnd_t high;
  bool permanentIsLow;   // else the high end takes permanent allocations
};

hunkState_t hunk = {nullptr, nullptr, 0, {}, {}, true};

struct hunkClearHooks_t {
  hunkClearHook_t hooks[HUNK_MAX_CLEAR_HOOKS];
  int32_t count;
};

hunkClearHooks_t clearHooks;

hunkEnd_t& permanentEnd() { return hunk.permanentIsLow ? hunk.low : hunk.high; }
hunkEnd_t& temporaryEnd() { return hunk.permanentIsLow ? hunk.high : hunk.low; }

// Moves permanent allocations to the side whose earlier temporary use was smaller;
// only while the temporary end holds no live block.
void chooseEnds(hunkPreference_t preference) {
  const hunkEnd_t& temporary = temporaryEnd();
  const hunkEnd_t& permanent = permanentEnd();
  if (temporary.temp != temporary.permanent) {
    return;
  }
  const bool mayMove = preference == HUNK_PREFER_ANY || (preference == HUNK_PREFER_LOW && !hunk.permanentIsLow) ||
                       (preference == HUNK_PREFER_HIGH && hunk.permanentIsLow);
  if (mayMove && temporary.tempHighwater - temporary.permanent > permanent.tempHighwater - permanent.permanent) {
    hunk.permanentIsLow = !hunk.permanentIsLow;
  }
}

}  // namespace

hunkReport_t Hunk_Report() { return {hunk.total, hunk.low, hunk.high, hunk.permanentIsLow, hunk.data}; }

void Hunk_Startup() {
  // A whole-file buffer still out lives in the hunk about to be replaced.
  if (Com_FileCalls().wholeReadsOut() != 0) {
    Com_RaiseError(ERRKIND_FATAL, "Hunk initialization failed. File system load stack not zero");
  }
  cvar_t* megsVar = Cvar_Get("com_hunkMegs", "128", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  Cvar_AttachHelp(megsVar, "The size of the hunk memory segment");
  const bool dedicated = Cvar_ReadInteger("dedicated") != 0;
  const int32_t minimum = dedicated ? 1 : 56;
  int32_t megs = megsVar->intValue;
  if (megs < minimum) {
    if (dedicated) {
      Com_PrintMessage("Minimum com_hunkMegs for a dedicated server is %i, allocating %i megs.\n", minimum, minimum);
    } else {
      Com_PrintMessage("Minimum com_hunkMegs is %i, allocating %i megs.\n", minimum, minimum);
    }
    megs = minimum;
  }

  Hunk_Shutdown();
  // The hunk's byte counts are 32-bit, so larger settings cannot be honoured.
  const int64_t bytes = static_cast<int64_t>(megs) * 1048576;
  if (bytes <= INT32_MAX - HUNK_ALIGN) {
    hunk.allocation = std::calloc(static_cast<size_t>(bytes) + HUNK_ALIGN - 1, 1);
  }
  if (!hunk.allocation) {
    Com_RaiseError(ERRKIND_FATAL, "Hunk data failed to allocate %i megs", megs);
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(hunk.allocation);
  hunk.data = reinterpret_cast<unsigned char*>((address + HUNK_ALIGN - 1) & ~uintptr_t{HUNK_ALIGN - 1});
  hunk.total = static_cast<int32_t>(bytes);
  Hunk_Clear();
  if (!Cmd_LookupCommand("meminfo")) {
    Cmd_AddCommand("meminfo", Com_ReportMemory_f);
  }
}

void Hunk_Shutdown() {
  std::free(hunk.allocation);
  hunk = hunkState_t{nullptr, nullptr, 0, {}, {}, true};
}

void* Hunk_Alloc(int32_t size, hunkPreference_t preference) {
  if (!hunk.data) {
    Com_RaiseError(ERRKIND_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
  }
  chooseEnds(preference);
  const int64_t rounded = (static_cast<int64_t>(size) + HUNK_ALIGN - 1) & ~int64_t{HUNK_ALIGN - 1};
  // Negative sizes would move the ends backward over live data.
  if (size < 0 || static_cast<int64_t>(hunk.low.temp) + hunk.high.temp + rounded > hunk.total) {
    const int32_t shown = (size < 0 || rounded > INT32_MAX) ? size : static_cast<int32_t>(rounded);
    Com_RaiseError(ERRKIND_DROP, "Hunk_Alloc failed on %i", shown);
  }
  const int32_t blockSize = static_cast<int32_t>(rounded);
  hunkEnd_t& end = permanentEnd();
  unsigned char* block;
  if (hunk.permanentIsLow) {
    block = hunk.data + end.permanent;
    end.permanent += blockSize;
    end.temp += blockSize;
  } else {
    end.permanent += blockSize;
    end.temp += blockSize;
    block = hunk.data + hunk.total - end.permanent;
  }
  std::memset(block, 0, static_cast<size_t>(blockSize));
  return block;
}

void* Hunk_AllocateTempMemory(int32_t size) {
  if (!hunk.data) {
    return Z_AllocZeroed(size);
  }
  chooseEnds(HUNK_PREFER_ANY);
  const int64_t blockSize64 = ((static_cast<int64_t>(size) + 3) & ~int64_t{3}) + sizeof(hunkTempHeader_t);
  hunkEnd_t& end = temporaryEnd();
  if (size < 0 || end.temp + static_cast<int64_t>(permanentEnd().permanent) + blockSize64 > hunk.total) {
    const int32_t shown = (size < 0 || blockSize64 > INT32_MAX) ? size : static_cast<int32_t>(blockSize64);
    Com_RaiseError(ERRKIND_DROP, "Hunk_AllocateTempMemory: failed on %i", shown);
  }
  const int32_t blockSize = static_cast<int32_t>(blockSize64);
  unsigned char* block;
  if (hunk.permanentIsLow) {  // temporary blocks grow down from the top
    end.temp += blockSize;
    block = hunk.data + hunk.total - end.temp;
  } else {
    block = hunk.data + end.temp;
    end.temp += blockSize;
  }
  if (end.temp > end.tempHighwater) {
    end.tempHighwater = end.temp;
  }
  const hunkTempHeader_t header{HUNK_TEMP_MAGIC, blockSize};
  std::memcpy(block, &header, sizeof(header));
  return block + sizeof(header);
}

void Hunk_FreeTempMemory(void* address) {
  if (!hunk.data) {
    Z_Free(address);
    return;
  }
  unsigned char* block = static_cast<unsigned char*>(address) - sizeof(hunkTempHeader_t);
  hunkTempHeader_t header;
  std::memcpy(&header, block, sizeof(header));
  if (header.magic != HUNK_TEMP_MAGIC) {
    Com_RaiseError(ERRKIND_FATAL, "Hunk_FreeTempMemory: bad magic");
  }
  header.magic = HUNK_TEMP_FREED;
  std::memcpy(block, &header, sizeof(header));

  hunkEnd_t& end = temporaryEnd();
  const unsigned char* last =
      hunk.permanentIsLow ? hunk.data + hunk.total - end.temp : hunk.data + end.temp - header.size;
  if (block == last) {
    end.temp -= header.size;
  } else {
    Com_PrintMessage("Hunk_FreeTempMemory: not the final block\n");
  }
}

void Hunk_ResetTempMemory() {
  if (!hunk.data) {
    return;
  }
  hunkEnd_t& end = temporaryEnd();
  end.temp = end.permanent;
}

void Hunk_Clear() {
  // Whatever lives in the hunk stops first: the client game, the user interface,
  // the server game and the cinematics (client program), once those subsystems exist.
  hunk.low = hunkEnd_t{};
  hunk.high = hunkEnd_t{};
  hunk.permanentIsLow = true;
  Com_PrintMessage("Hunk_Clear: reset the hunk ok\n");
  for (int32_t i = 0; i < clearHooks.count; i++) {
    clearHooks.hooks[i]();
  }
}

void Hunk_AddClearHook(hunkClearHook_t hook) {
  for (int32_t i = 0; i < clearHooks.count; i++) {
    if (clearHooks.hooks[i] == hook) {
      return;
    }
  }
  if (clearHooks.count >= HUNK_MAX_CLEAR_HOOKS) {
    Com_RaiseError(ERRKIND_FATAL, "Hunk_AddClearHook: too many hooks");
  }
  clearHooks.hooks[clearHooks.count++] = hook;
}

void Hunk_RemoveClearHooks() { clearHooks = hunkClearHooks_t{}; }

void Hunk_SaveMark() {
  hunk.low.mark = hunk.low.permanent;
  hunk.high.mark = hunk.high.permanent;
}

void Hunk_RewindToMark() {
  hunk.low.permanent = hunk.low.temp = hunk.low.mark;
  hunk.high.permanent = hunk.high.temp = hunk.high.mark;
}

bool Hunk_HasMark() { return hunk.low.mark != 0 || hunk.high.mark != 0; }

int32_t Hunk_RemainingBytes() {
  const int32_t low = hunk.low.permanent > hunk.low.temp ? hunk.low.permanent : hunk.low.temp;
  const int32_t high = hunk.high.permanent > hunk.high.temp ? hunk.high.permanent : hunk.high.temp;
  return hunk.total - low - high;
}
