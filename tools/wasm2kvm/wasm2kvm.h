// wasm2kvm: translates a WebAssembly module that clang and wasm-ld made from C
// (no libc, the entry function exported) into a bytecode module file of our
// format and its symbol map. How to write such a module is in README.md.
// Calls only the C++ library, the byte-order helpers and the instruction-set table.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the translation needs beyond the WebAssembly bytes.
struct wasm2kvmOptions_t {
  // Imported function name -> system-call number (0 and up). An import that is
  // not listed is refused. The names sqrtf, ceilf, floorf, truncf and nearbyintf
  // also serve the float instructions of the same meaning.
  std::map<std::string, int32_t> syscalls;
  std::string entry = "vmMain";  // the exported function that becomes instruction 0
  // Byte order of the hosts the module will run on. A module refuses to run
  // (drop error at its first call) on a host of the other order.
  bool bigEndian = false;
  int32_t moduleStackBytes = 65536;  // bytecode stack at the top of the image
  int32_t maxMemoryPages = 1024;     // larger linear memories (64 KB pages) are refused
  // Calls to small functions of the module are replaced by the callee's body
  // (off: every call stays a call, as tests compare).
  bool inlineCalls = true;
};

struct wasm2kvmResult_t {
  bool ok = false;
  std::string error;  // why the input was refused, when not ok
  std::vector<uint8_t> module;
  std::string symbolMap;  // "0 <instruction, hex> <function>" lines, ascending
  // The layout, for tests and the command line's report.
  uint32_t memoryBytes = 0;  // the linear memory at image address 0
  uint32_t imageBytes = 0;   // the data image: a power of two
  int32_t instructionTotal = 0;
};

// Translates wasm. Never throws for bad input: ok is false and error names the
// function and the construct that was refused.
wasm2kvmResult_t Wasm2Kvm_Translate(std::span<const uint8_t> wasm, const wasm2kvmOptions_t& options);

// Reads a system-call list: one "name number" pair per line, '#' starts a
// comment. Returns false with error ("line N: what") on a malformed line, a
// duplicate name or a number outside 0..2147483646.
bool Wasm2Kvm_ParseSyscallList(std::string_view text, std::map<std::string, int32_t>& syscalls, std::string& error);
