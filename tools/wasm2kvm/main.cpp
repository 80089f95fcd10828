// The wasm2kvm command-line tool: reads one WebAssembly file and the system-call
// list, writes the module file and, when asked, the symbol map. Usage is in
// README.md. Calls the translator library, the tools' argument helpers
// (tool_args.h) and the C++ library's file streams.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool_args.h"
#include "wasm2kvm/wasm2kvm.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: wasm2kvm [switches] input.wasm\n"
               "  -o FILE               module file (default: input with .kvm)\n"
               "  -m FILE               symbol map\n"
               "  --syscalls=FILE       system-call list (\"name number\" lines)\n"
               "  --entry=NAME          exported entry function (default vmMain)\n"
               "  --big-endian          for big-endian hosts (default: little-endian)\n"
               "  --stack=BYTES         module stack (default 65536)\n"
               "  --max-memory-pages=N  refuse larger memories (default 1024)\n");
}

// Copies raw bytes through stream buffer iterators, so whitespace and zero bytes survive. An empty
// file counts as read and leaves bytes empty.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeFile(const std::string& path, const void* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The INT32_MAX bound makes the narrowing cast lossless, and negative numbers are refused.
// "0x10000" is accepted and gives 65536. On failure the message is already printed and out is
// unchanged, so callers just return.
bool parseNumber(const char* text, int32_t& out) {
  int64_t value = 0;
  if (!ToolArgs_ParseNumber("wasm2kvm", text, 0, INT32_MAX, &value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}


}  // namespace

int main(int argc, char** argv) {
  wasm2kvmOptions_t options;
  std::string input, output, mapOutput, syscallList;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // When -o or -m is the last argument there is no file name to take, so it falls through to the
    // '-' branch below and prints the usage. If a switch is repeated, the last one counts.
    if ((!std::strcmp(arg, "-o") || !std::strcmp(arg, "-m")) && i + 1 < argc) {
      (arg[1] == 'o' ? output : mapOutput) = argv[++i];
    } else if (ToolArgs_StartsWith(arg, "--syscalls=")) {
      // 11 is the length of "--syscalls="; the offsets 8 and 19 below skip their prefixes the same
      // way, so each must change along with its switch.
      syscallList = arg + 11;
    } else if (ToolArgs_StartsWith(arg, "--entry=")) {
      options.entry = arg + 8;
    } else if (!std::strcmp(arg, "--big-endian")) {
      options.bigEndian = true;
    } else if (ToolArgs_StartsWith(arg, "--stack=")) {
      if (!parseNumber(arg + 8, options.moduleStackBytes)) return 1;
    } else if (ToolArgs_StartsWith(arg, "--max-memory-pages=")) {
      if (!parseNumber(arg + 19, options.maxMemoryPages)) return 1;
    } else if (arg[0] == '-' || !input.empty()) {
      // Reached by an unknown switch and by a second input file. A lone "-" also ends here, so
      // this tool does not read standard input.
      usage();
      return 1;
    } else {
      input = arg;
    }
  }
  if (input.empty()) {
    usage();
    return 1;
  }
  // Has to wait until the loop is over, since -o may follow the input: "mod.wasm" alone gives
  // "mod.kvm".
  if (output.empty()) output = ToolArgs_DefaultOutputName(input, ".kvm");

  // The list is optional, and "--syscalls=" with nothing after it counts as not given. It fills
  // options.syscalls, so it has to be parsed before the translation.
  if (!syscallList.empty()) {
    std::vector<uint8_t> text;
    if (!readFile(syscallList, text)) {
      std::fprintf(stderr, "wasm2kvm: cannot read %s\n", syscallList.c_str());
      return 1;
    }
    std::string error;
    if (!Wasm2Kvm_ParseSyscallList(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                   options.syscalls, error)) {
      std::fprintf(stderr, "%s: %s\n", syscallList.c_str(), error.c_str());
      return 1;
    }
  }

  std::vector<uint8_t> wasm;
  if (!readFile(input, wasm)) {
    std::fprintf(stderr, "wasm2kvm: cannot read %s\n", input.c_str());
    return 1;
  }
  const wasm2kvmResult_t result = Wasm2Kvm_Translate(wasm, options);
  // No output file has been opened yet, so a failed translation leaves an existing module or map
  // as it was.
  if (!result.ok) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), result.error.c_str());
    return 1;
  }
  if (!writeFile(output, result.module.data(), result.module.size())) {
    std::fprintf(stderr, "wasm2kvm: cannot write %s\n", output.c_str());
    return 1;
  }
  // The map is written last: if this fails, the new module is already in place although the tool
  // exits with 1.
  if (!mapOutput.empty() && !writeFile(mapOutput, result.symbolMap.data(), result.symbolMap.size())) {
    std::fprintf(stderr, "wasm2kvm: cannot write %s\n", mapOutput.c_str());
    return 1;
  }
  return 0;
}
