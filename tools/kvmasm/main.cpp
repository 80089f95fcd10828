// The kvmasm command-line tool: reads one source file, writes the module file
// and, when asked, the symbol map. Usage and switches are in README.md.
// Calls the assembler library and the C++ library's file streams.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kvmasm/kvmasm.h"

namespace {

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

bool parseNumber(const char* text, int32_t& out) {
  char* stop = nullptr;
  const long long v = std::strtoll(text, &stop, 0);
  if (!*text || *stop || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) {
    std::fprintf(stderr, "kvmasm: bad number '%s'\n", text);
    return false;
  }
  out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

int main(int argc, char** argv) {
  kvmasmOptions_t options;
  std::string input;
  std::string output;
  std::string mapOutput;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if ((!std::strcmp(arg, "-o") || !std::strcmp(arg, "-m")) && i + 1 < argc) {
      (arg[1] == 'o' ? output : mapOutput) = argv[++i];
    } else if (startsWith(arg, "--version=")) {
      if (!parseNumber(arg + 10, options.version)) return 1;
    } else if (startsWith(arg, "--magic=")) {
      options.setMagic = true;
      if (!parseNumber(arg + 8, options.magic)) return 1;
    } else if (startsWith(arg, "--set=")) {
      const char* pair = arg + 6;
      const char* equals = std::strchr(pair, '=');
      int32_t value = 0;
      if (!equals || !parseNumber(equals + 1, value)) {
        usage();
        return 1;
      }
      options.headerWords.push_back({std::string(pair, equals), value});
    } else if (startsWith(arg, "--trim-code=")) {
      if (!parseNumber(arg + 12, options.trimCode)) return 1;
    } else if (startsWith(arg, "--trim-file=")) {
      if (!parseNumber(arg + 12, options.trimFile)) return 1;
    } else if (arg[0] == '-' || !input.empty()) {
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
  if (output.empty()) {
    const size_t dot = input.find_last_of('.');
    const size_t slash = input.find_last_of('/');
    output = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? input.substr(0, dot) : input) +
             ".kvm";
  }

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
  if (!out) {
    std::fprintf(stderr, "kvmasm: cannot write %s\n", output.c_str());
    return 1;
  }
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
