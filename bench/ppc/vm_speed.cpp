// Module code against native code, with plain timing (no Google Benchmark, so
// the PowerPC lane builds and runs it under qemu-ppc): each workload section runs
// natively (gcc, the lane's optimisation), as an interpreted module and, where
// the host runs PowerPC code, as a compiled module, with the results of every
// run checked equal. Sections: our workload (integers, calls and recursion,
// floats, byte arrays) and zlib's adler32, crc32, deflate and inflate when the
// zlib source was fetched at configure time (bench/ppc/fetch-zlib.sh). Also the
// code generator's time per 10,000 instructions, and each compiled module again
// with its code placed later in its page. See bench/ppc/README.md.
// Calls the VM's testing entry points and the core's start-up.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "core/zone.h"
#include "vm/module_format.h"
#include "vm/vm.h"
#include "vm_testing.h"

extern "C" {
int benchwork_vmMain(int command, int n);
#ifdef VM_SPEED_ZLIB
int zlibwork_vmMain(int command, int n);
#endif
}

namespace {

using nativeEntry_t = int (*)(int, int);

struct section_t {
  const char* name;
  const char* module;  // file stem under the module directory
  nativeEntry_t native;
  int32_t command;
  int32_t argument;
  int32_t setupCommand;  // run once on every path before timing, or -1
  int32_t setupArgument;
};

// Arguments sized so that one native call takes about a millisecond on this
// machine's x86_64; under qemu everything is slower alike.
const section_t kSections[] = {
    {"integers", "speedwork", benchwork_vmMain, 1, 400000, -1, 0},
    {"calls+recursion", "speedwork", benchwork_vmMain, 2, 40, -1, 0},
    {"floats", "speedwork", benchwork_vmMain, 3, 300000, -1, 0},
    {"byte arrays", "speedwork", benchwork_vmMain, 4, 40, -1, 0},
    {"hash", "speedwork", benchwork_vmMain, 5, 200, -1, 0},
#ifdef VM_SPEED_ZLIB
    {"zlib adler32", "zlibwork", zlibwork_vmMain, 1, 0, 0, 262144},
    {"zlib crc32", "zlibwork", zlibwork_vmMain, 2, 0, 0, 262144},
    {"zlib deflate", "zlibwork", zlibwork_vmMain, 3, 0, 0, 262144},
    {"zlib inflate", "zlibwork", zlibwork_vmMain, 4, 0, 0, 262144},
#endif
};

char discarded[1 << 16];
void discard(char*) {}
int32_t jumpingClock() {
  static uint32_t now = 0;
  now += 1000;
  return static_cast<int32_t>(now & 0x3fffffffu);
}

void startCore() {
  Com_SetClock(jumpingClock);
  Com_ArmRecovery();
  Com_BeginCapture(discarded, sizeof(discarded), discard);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "96");
  Hunk_Startup();
  VM_Startup();
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The modules make no system calls.
int32_t noCalls(int32_t* args) { return args[0]; }

struct module_t {
  std::vector<uint8_t> bytes;
  vm_t* interpreted = nullptr;
  vm_t* compiled = nullptr;  // null where compiled code cannot run
  vm_t* moved = nullptr;     // the same compiled code placed later in its page, or null
  double compileSecondsPer10k = -1.0;
};

vm_t* load(const char* name, const module_t& m, vmKind_t kind) {
  const vmFileImage_t image{m.bytes.data(), static_cast<int32_t>(m.bytes.size()), nullptr};
  try {
    return vmCreateFromImages(name, noCalls, kind, &image, 1);
  } catch (const comDrop_t&) {
    std::fprintf(stderr, "%s: %s\n", name, Com_LastErrorText());
    return nullptr;
  }
}

// The code generator's time on the module, best of five, per 10,000 instructions.
double compileTime(const module_t& m) {
  vmHeader_t header{};
  int32_t* const words = &header.vmMagic;
  for (int32_t i = 0; i < VM_HEADER_WORDS_VER2 && 4 * (i + 1) <= static_cast<int32_t>(m.bytes.size()); ++i) {
    int32_t raw;
    std::memcpy(&raw, m.bytes.data() + 4 * i, sizeof(raw));
    words[i] = K_ByteSwap32(raw);
  }
  double best = 1e30;
  for (int32_t round = 0; round < 5; ++round) {
    vm_t* const vm = load("compiletime", m, VMKIND_INTERPRETED);
    if (!vm) return -1.0;
    const auto start = std::chrono::steady_clock::now();
    try {
      vmCompileModule(vm, header, m.bytes.data() + header.codeStart);
    } catch (const comDrop_t&) {
      std::fprintf(stderr, "compiling: %s\n", Com_LastErrorText());
      VM_Free(vm);
      Hunk_Clear();
      return -1.0;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    VM_Free(vm);
    Hunk_Clear();
  }
  return best * 10000.0 / header.instructionTotal;
}

struct timing_t {
  double min, median, max;  // seconds per call
};

timing_t summarise(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2], seconds.back()};
}

int32_t failures = 0;
// Set by --skip-interpreted: with compiled code running, the interpreted path is
// not timed, so a profile of the run shows compiled code alone.
bool skipInterpreted = false;
// Bytes (--moved=N) by which a second copy of each compiled module is placed later
// than the first; 0: no second copy. qemu links translated blocks directly only
// within one guest page, so a hot loop or call crossing a 4 KB line costs far more
// there than on a processor; a loop shorter than half a page crosses a line in at
// most one of two copies half a page apart.
int32_t movedBytes = 2048;

// One repetition of `calls` calls; false when a result is not `expected`.
template <typename Call>
bool timeCalls(const char* what, const section_t& s, int32_t calls, int32_t expected, Call call, double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  for (int32_t c = 0; c < calls; ++c) {
    const int32_t result = call();
    if (result != expected) {
      std::printf("MISMATCH %s %s: %d, native %d\n", s.name, what, result, expected);
      ++failures;
      return false;
    }
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
  return true;
}

void printTiming(const char* what, const timing_t& t, const timing_t& native) {
  std::printf("  %-12s %10.3f %10.3f %10.3f ms   x native %6.2f median, %6.2f fastest\n", what, t.min * 1e3,
              t.median * 1e3, t.max * 1e3, t.median / native.median, t.min / native.min);
}

int32_t callVm(vm_t* vm, int32_t command, int32_t argument) {
  try {
    return VM_Call(vm, command, argument);
  } catch (const comDrop_t&) {
    std::printf("DROP %s: %s\n", vm->name, Com_LastErrorText());
    return INT32_MIN;
  }
}


void runSection(const section_t& s, const module_t& m, int32_t repetitions) {
  if (s.setupCommand >= 0) {
    const int32_t native = s.native(s.setupCommand, s.setupArgument);
    for (vm_t* vm : {m.interpreted, m.compiled, m.moved}) {
      if (vm && callVm(vm, s.setupCommand, s.setupArgument) != native) {
        std::printf("MISMATCH %s setup on %s\n", s.name, vm == m.interpreted ? "interpreted" : "compiled");
        ++failures;
      }
    }
  }
  const int32_t expected = s.native(s.command, s.argument);
  // About a tenth of a second of native calls per repetition.
  int32_t calls = 1;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t c = 0; c < calls; ++c) s.native(s.command, s.argument);
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > 0.1 || calls >= 1 << 20) {
      break;
    }
    calls *= 2;
  }
  std::printf("%s (command %d, %d native calls per repetition, result %d)\n", s.name, s.command, calls, expected);
  // Module code is slower: fewer calls keep each repetition short. The paths
  // take turns within each repetition, so all of them see the same machine.
  const int32_t moduleCalls = std::max(1, calls / 8);
  std::vector<double> native, interpreted, compiled, moved;
  for (int32_t r = 0; r < repetitions; ++r) {
    double seconds = 0.0;
    if (!timeCalls("native", s, calls, expected, [&] { return s.native(s.command, s.argument); }, &seconds)) return;
    native.push_back(seconds);
    if (!skipInterpreted || !m.compiled) {
      if (!timeCalls("interpreted", s, moduleCalls, expected,
                     [&] { return callVm(m.interpreted, s.command, s.argument); }, &seconds)) {
        return;
      }
      interpreted.push_back(seconds);
    }
    if (m.compiled) {
      if (!timeCalls("compiled", s, moduleCalls, expected, [&] { return callVm(m.compiled, s.command, s.argument); },
                     &seconds)) {
        return;
      }
      compiled.push_back(seconds);
    }
    if (m.moved) {
      if (!timeCalls("moved", s, moduleCalls, expected, [&] { return callVm(m.moved, s.command, s.argument); },
                     &seconds)) {
        return;
      }
      moved.push_back(seconds);
    }
  }
  const timing_t nativeTiming = summarise(native);
  printTiming("native", nativeTiming, nativeTiming);
  if (!interpreted.empty()) printTiming("interpreted", summarise(interpreted), nativeTiming);
  if (m.compiled) {
    const timing_t compiledTiming = summarise(compiled);
    printTiming("compiled", compiledTiming, nativeTiming);
    if (m.moved) printTiming("moved", summarise(moved), nativeTiming);
    if (!interpreted.empty()) {
      std::printf("  %-12s interpreted / compiled %.2f\n", "", summarise(interpreted).median / compiledTiming.median);
    }
  }
}

// Writes DIR/<stem>.code (the compiled code from the entry stub on, as the image
// holds it) and DIR/<stem>.lines (each instruction: number, byte offset of its
// code, mnemonic, operand), for reading the generated code with a disassembler.
void dumpCompiled(const std::string& directory, const char* stem, const module_t& m) {
  const vm_t* const vm = m.compiled;
  const int32_t* const header = vm->codeImage;
  const uint8_t* const code = reinterpret_cast<const uint8_t*>(vm->codeImage) + header[0];
  const uint32_t codeAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
  std::ofstream(directory + "/" + stem + ".code", std::ios::binary)
      .write(reinterpret_cast<const char*>(code), header[1]);
  std::ofstream lines(directory + "/" + stem + ".lines");
  int32_t codeStart = 0;
  std::memcpy(&codeStart, m.bytes.data() + 8, sizeof(codeStart));
  codeStart = K_ByteSwap32(codeStart);
  size_t p = static_cast<size_t>(codeStart);
  for (int32_t i = 0; i < vm->instructionTotal && p < m.bytes.size(); ++i) {
    const int32_t opcode = m.bytes[p];
    const int32_t operandBytes = VM_OperandBytes(opcode);
    int32_t operand = 0;
    if (operandBytes == 4 && p + 5 <= m.bytes.size()) {
      std::memcpy(&operand, m.bytes.data() + p + 1, sizeof(operand));
      operand = K_ByteSwap32(operand);
    } else if (operandBytes == 1 && p + 2 <= m.bytes.size()) {
      operand = m.bytes[p + 1];
    }
    const uint32_t at = static_cast<uint32_t>(vm->instructionTable[i]) - codeAddress;
    lines << i << " " << at << " " << (opcode < VM_OPCODE_COUNT ? vmOpcodeInfo[static_cast<size_t>(opcode)].mnemonic : "?")
          << " " << operand << "\n";
    p += 1 + static_cast<size_t>(operandBytes);
  }
}

// Where a compiled module's code (from the entry stub on) starts within its page.
uint32_t pageOffset(const vm_t* vm) {
  const uint8_t* const code = reinterpret_cast<const uint8_t*>(vm->codeImage) + vm->codeImage[0];
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code)) & 0xfffu;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t repetitions = 5;
  const char* filter = "";
  std::string directory = VM_SPEED_MODULE_DIR;
  std::string dumpDirectory;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
      repetitions = std::max(1, std::atoi(argv[i] + 14));
    } else if (std::strncmp(argv[i], "--filter=", 9) == 0) {
      filter = argv[i] + 9;
    } else if (std::strncmp(argv[i], "--modules=", 10) == 0) {
      directory = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      dumpDirectory = argv[i] + 7;
    } else if (std::strcmp(argv[i], "--skip-interpreted") == 0) {
      skipInterpreted = true;
    } else if (std::strncmp(argv[i], "--moved=", 8) == 0) {
      movedBytes = std::atoi(argv[i] + 8);
      if (movedBytes < 0 || movedBytes >= 4096 || movedBytes % 4 != 0) {
        std::fprintf(stderr, "--moved takes a multiple of 4 from 0 to 4092\n");
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--repetitions=N] [--filter=TEXT] [--modules=DIR] [--dump=DIR] [--skip-interpreted]"
                   " [--moved=BYTES]\n",
                   argv[0]);
      return 2;
    }
  }
  startCore();

  std::printf("vm_speed: %d repetitions, min / median / max per call%s\n", repetitions,
              vmHostRunsCompiledCode() ? "" : " (compiled code does not run on this host)");
  // One module at a time: the module slots are few.
  std::vector<std::string> done;
  for (const section_t& first : kSections) {
    if (std::find(done.begin(), done.end(), first.module) != done.end()) continue;
    done.push_back(first.module);
    module_t m;
    m.bytes = readFile(directory + "/" + first.module + ".kvm");
    if (m.bytes.empty()) {
      std::fprintf(stderr, "no %s/%s.kvm\n", directory.c_str(), first.module);
      return 1;
    }
    m.compileSecondsPer10k = compileTime(m);
    // Two names: a second load under a loaded module's name would return that module.
    m.interpreted = load((std::string(first.module) + "_interpreted").c_str(), m, VMKIND_INTERPRETED);
    if (vmHostRunsCompiledCode()) {
      m.compiled = load((std::string(first.module) + "_compiled").c_str(), m, VMKIND_COMPILED);
      if (!m.compiled || !m.compiled->isCompiled) return 1;
      if (movedBytes) {
        vmPlaceCompiledCodeForTests(movedBytes);
        m.moved = load((std::string(first.module) + "_moved").c_str(), m, VMKIND_COMPILED);
        vmPlaceCompiledCodeForTests(0);
        if (!m.moved || !m.moved->isCompiled) return 1;
      }
    }
    if (!m.interpreted) return 1;
    if (m.compiled && !dumpDirectory.empty()) dumpCompiled(dumpDirectory, first.module, m);
    std::printf("%s: compile time %.3f ms per 10,000 instructions (%d instructions)\n", first.module,
                m.compileSecondsPer10k * 1e3, m.interpreted->instructionTotal);
    if (m.compiled) {
      std::printf("%s: compiled code starts at byte %u of its 4 KB page", first.module, pageOffset(m.compiled));
      if (m.moved) std::printf(", the moved copy's at byte %u", pageOffset(m.moved));
      std::printf("\n");
    }
    for (const section_t& s : kSections) {
      if (std::strcmp(s.module, first.module) != 0 || !std::strstr(s.name, filter)) continue;
      runSection(s, m, repetitions);
    }
    VM_Free(m.interpreted);
    if (m.compiled) VM_Free(m.compiled);
    if (m.moved) VM_Free(m.moved);
    Hunk_Clear();
  }
  if (failures) {
    std::printf("%d results differed from native code\n", failures);
    return 1;
  }
  return 0;
}
