// The kvmasm command-line tool: reads one source file, writes the module file
// and, when asked, the symbol map. Usage and switches are in README.md.
// Calls the assembler library, the tools' argument helpers (tool_args.h) and
// the C++ library's file streams.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kvmasm/kvmasm.h"
#include "tool_args.h"

namespace {

// Only prints, to stderr; the caller still has to return 1 itself.
void usage() {
  std::fprintf(stderr,
               "usage: kvmasm [switches] input.asm\n"
               "  -o FILE            module file (default: input with .kvm)\n"
               "  -m FILE            symbol map\n"
               "  --version=N        header version 1 or 2\n"
               "  --magic=V          write V as the magic word\n"
               "  --set=FIELD=V      overwrite a header word after layout\n"
               "  --trim-code=N      drop N bytes from the end of the code segment\n"
               "  --trim-file=N      cut N bytes from the end of the file\n");
}

// Words are 32 bits: a signed or an unsigned reading of one is accepted.
bool parseNumber(const char* text, int32_t& out) {
  // The 64-bit value holds both accepted ranges at once. The cast through uint32_t then keeps the
  // bit pattern, so -1 and 4294967295 both end up as -1. On failure out keeps its old value.
  int64_t value = 0;
  if (!ToolArgs_ParseNumber("kvmasm", text, INT32_MIN, UINT32_MAX, &value)) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}


}  // namespace

// Switches are gathered first and the output files are opened only after assembly succeeds, so a
// bad source leaves an earlier module untouched. Each failure returns 1.
int main(int argc, char** argv) {
  kvmasmOptions_t options;
  std::string input;
  std::string output;
  std::string mapOutput;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // With no argument after it, -o or -m falls through to the '-' test below and ends in the
    // usage text.
    if ((!std::strcmp(arg, "-o") || !std::strcmp(arg, "-m")) && i + 1 < argc) {
      (arg[1] == 'o' ? output : mapOutput) = argv[++i];
    } else if (ToolArgs_StartsWith(arg, "--version=")) {
      if (!parseNumber(arg + 10, options.version)) return 1;
    } else if (ToolArgs_StartsWith(arg, "--magic=")) {
      // A separate flag, because 0 is itself a magic word that can be asked for.
      options.setMagic = true;
      if (!parseNumber(arg + 8, options.magic)) return 1;
    } else if (ToolArgs_StartsWith(arg, "--set=")) {
      const char* pair = arg + 6;
      // Splits at the first '=': codeStart=64 gives the name codeStart and the value 64. The name
      // is passed on unchecked, and repeated switches are kept in order.
      const char* equals = std::strchr(pair, '=');
      int32_t value = 0;
      if (!equals || !parseNumber(equals + 1, value)) {
        usage();
        return 1;
      }
      options.headerWords.push_back({std::string(pair, equals), value});
    } else if (ToolArgs_StartsWith(arg, "--trim-code=")) {
      if (!parseNumber(arg + 12, options.trimCode)) return 1;
    } else if (ToolArgs_StartsWith(arg, "--trim-file=")) {
      if (!parseNumber(arg + 12, options.trimFile)) return 1;
    } else if (arg[0] == '-' || !input.empty()) {
      // Reached by an unknown switch or a second input file.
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
  // Waits until the loop is done, so -o may follow the input name.
  if (output.empty()) output = ToolArgs_DefaultOutputName(input, ".kvm");

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvmasm: cannot read %s\n", input.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const kvmasmResult_t result = KvmAsm_Assemble(text.str(), options);
  if (!result.ok) {
    // "line N: what" becomes "input:N: what".
    const std::string& error = result.error;
    const size_t skip = error.rfind("line ", 0) == 0 ? 5 : 0;
    std::fprintf(stderr, "%s:%s\n", input.c_str(), error.c_str() + skip);
    return 1;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(result.module.data()), static_cast<std::streamsize>(result.module.size()));
  // One test covers a failed open too, since writing to a failed stream leaves it failed.
  if (!out) {
    std::fprintf(stderr, "kvmasm: cannot write %s\n", output.c_str());
    return 1;
  }
  // The module is written by now, so a map failure returns 1 but does not remove it.
  if (!mapOutput.empty()) {
    std::ofstream map(mapOutput, std::ios::binary);
    map << result.symbolMap;
    if (!map) {
      std::fprintf(stderr, "kvmasm: cannot write %s\n", mapOutput.c_str());
      return 1;
    }
  }
  return 0;
}
